/*
 * Computes SHA-256 through libcrypto's EVP interface. Each hasher owns one digest context from
 * construction to destruction, and finish() leaves that context started again for the next
 * message.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace mirel::platform {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

namespace {

void startDigest(EVP_MD_CTX* context) {
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable in libcrypto");
  }
}

}  // namespace

Sha256::Sha256() : state_(new State) {
  state_->context = EVP_MD_CTX_new();
  if (!state_->context) {
    // The destructor does not run for an object whose constructor throws, so both failure paths
    // here free by hand.
    delete state_;
    throw std::bad_alloc();
  }
  try {
    startDigest(state_->context);
  } catch (...) {
    EVP_MD_CTX_free(state_->context);
    delete state_;
    throw;
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->context);
  delete state_;
}

void Sha256::update(const void* data, size_t size) {
  // An empty input never reaches the library, whatever its data pointer.
  if (size == 0) return;
  if (EVP_DigestUpdate(state_->context, data, size) != 1) {
    throw std::runtime_error("SHA-256 update failed");
  }
}

Sha256::Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("SHA-256 final failed");
  }
  // A finished context takes no more data until it is initialised again.
  startDigest(state_->context);
  return digest;
}

Sha256::Digest sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

}  // namespace mirel::platform
