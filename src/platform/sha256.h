// SHA-256, the content hash of every object and installed file.
//
// Hashing is the engine's hottest work (every object after download, every file in repair),
// so it goes through the system's fastest implementation: OpenSSL's EVP interface on Linux,
// which uses the CPU's SHA extensions where present. A Windows build puts CNG behind the same
// class. Objects are single-threaded; use one per thread.
//
//   Sha256 hash;
//   hash.update("first block");
//   hash.update("second block");
//   Sha256::Digest digest = hash.finish();
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace mirel::platform {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  // Throws std::bad_alloc or std::runtime_error when the hash cannot be set up.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

  // The digest of everything fed since construction or the last finish; starts afresh.
  Digest finish();

 private:
  struct State;
  State* state_;
};

// Digest of one buffer.
Sha256::Digest sha256(std::string_view bytes);

enum class HashFileStatus { ok, cannotOpen, cannotRead };

// Digest of a file's whole content, read in large blocks. On failure *digest is untouched.
HashFileStatus sha256OfFile(const std::filesystem::path& path, Sha256::Digest* digest);

}  // namespace mirel::platform
