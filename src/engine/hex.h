// Hexadecimal text of bytes, both ways: the one codec for hashes, keys and signatures.
//
// Pure functions; any thread.
//
//   const uint8_t digestBytes[] = {0x00, 0xff};
//   std::string text = toHex(digestBytes, sizeof digestBytes);    // "00ff", in lower case
//   std::optional<std::vector<uint8_t>> key = parseHex("00ff");  // none: not hex
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::engine {

// Two lower-case digits per byte.
std::string toHex(std::string_view bytes);
std::string toHex(const uint8_t* data, size_t size);

// The bytes of an even number of hex digits in either case; nothing for an odd length or any
// other character. An empty text is zero bytes.
std::optional<std::vector<uint8_t>> parseHex(std::string_view text);

// The bytes of exactly `size` bytes' worth of hex digits (2 × size digits); nothing otherwise.
std::optional<std::vector<uint8_t>> parseHexOfSize(std::string_view text, size_t size);

// True for exactly `digits` characters of 0-9 and a-f (the form of a SHA-256 in a manifest).
bool isLowerHex(std::string_view text, size_t digits);

}  // namespace mirel::engine
