// SHA-256 through the system's own provider (CNG), which uses the CPU's SHA extensions where
// present.
#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <new>
#include <stdexcept>

namespace mirel::platform {

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

// Opened once and shared: the provider is safe for concurrent use, and opening it for every
// hash is measurable when hashing many small files.
BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
    }
    return opened;
  }();
  if (!provider) throw std::runtime_error("SHA-256 unavailable from CNG");
  return provider;
}

BCRYPT_HASH_HANDLE startHash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The object buffer is left to CNG (null, 0), which it allows since Windows 7.
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 cannot be started");
  }
  return hash;
}

}  // namespace

Sha256::Sha256() : state_(new State) {
  try {
    state_->hash = startHash();
  } catch (...) {
    delete state_;
    throw;
  }
}

Sha256::~Sha256() {
  if (state_->hash) ::BCryptDestroyHash(state_->hash);
  delete state_;
}

void Sha256::update(const void* data, size_t size) {
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
  // BCryptHashData takes at most 4 GiB at a time.
  while (size > 0) {
    const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(::BCryptHashData(state_->hash, bytes, piece, 0))) {
      throw std::runtime_error("SHA-256 update failed");
    }
    bytes += piece;
    size -= piece;
  }
}

Sha256::Digest Sha256::finish() {
  Digest digest{};
  if (!BCRYPT_SUCCESS(
          ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    throw std::runtime_error("SHA-256 final failed");
  }
  // A finished hash cannot be fed again: the next one starts on a new object.
  ::BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  state_->hash = startHash();
  return digest;
}

Sha256::Digest sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

}  // namespace mirel::platform
