// The layout of a trust-anchors file ("KRNA"), for the engine that reads it and the publisher
// that writes it.
//
// Little-endian throughout. The header: "KRNA" at 0, the format version (16 bits) at 4, the
// root public key (32 bytes) at 6, 32 zero bytes, the record count (16 bits) at 70. Records of
// 154 bytes follow from 72: a key identifier (the first 8 bytes of the key's SHA-256) at 0, the
// role at 8, a label (UTF-8, zero-padded to 32 bytes) at 9, the public key (32 bytes) at 41,
// valid from at 73 and valid until at 81 (signed 64-bit seconds since 1970 UTC), the status at
// 89 (1 or 2 mark a usable key), and an Ed25519 signature of the record's first 90 bytes by
// the root key at 90 (zeros when unsigned). Clients read the root, role, key, dates and status
// only; no signature inside the file is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirel::engine::anchors_format {

inline constexpr std::string_view kMagic = "KRNA";
inline constexpr uint16_t kFormatVersion = 1;
inline constexpr size_t kVersionAt = 4;
inline constexpr size_t kRootAt = 6;
inline constexpr size_t kKeySize = 32;
inline constexpr size_t kCountAt = 70;
inline constexpr size_t kHeaderSize = 72;
inline constexpr size_t kMaximumRecords = 0xffff;

inline constexpr size_t kRecordSize = 154;
inline constexpr size_t kKeyIdentifierSize = 8;
inline constexpr size_t kRoleAt = 8;
inline constexpr size_t kLabelAt = 9;
inline constexpr size_t kLabelSize = 32;
inline constexpr size_t kKeyAt = 41;
inline constexpr size_t kValidFromAt = 73;
inline constexpr size_t kValidUntilAt = 81;
inline constexpr size_t kStatusAt = 89;
inline constexpr size_t kSignedPart = 90;  // the signature covers bytes 0..89 and lies at 90

// A record's status that marks a usable key.
inline constexpr bool isUsableStatus(uint8_t status) { return status == 1 || status == 2; }

}  // namespace mirel::engine::anchors_format
