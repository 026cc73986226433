// Fuzz target: the order in which an update run takes a manifest: verifySignature over the
// exact bytes, then parseReleaseManifest. The input is a signature (its first 64 bytes) and a
// manifest (the rest).
//
// Beyond not crashing: the input's signature never verifies under the target's key (no forgery
// by luck, no acceptance of short or long signatures); a key of the wrong size verifies
// nothing. For one input length in 16 (signing costs a hundred parsings) the key's own
// signature of the same bytes verifies, and stops verifying when one bit of them changes.
#include <sodium.h>

#include <array>
#include <string>

#include "engine/release/manifest.h"
#include "fuzz/fuzz_check.h"

namespace {

struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};

  KeyPair() {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(0x4d);  // fixed, so that a saved input reproduces
    crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed.data());
  }

  std::string_view publicView() const {
    return {reinterpret_cast<const char*>(publicKey.data()), publicKey.size()};
  }
};

std::string signatureOf(const KeyPair& keys, std::string_view message) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       keys.secretKey.data());
  return signature;
}

// Only the bytes that passed the signature are parsed in a run; here every input is, since
// a forged signature cannot be found by mutation.
void parse(std::string_view manifest) {
  try {
    mirel::engine::parseReleaseManifest(manifest);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const KeyPair keys;
  std::string_view input = mirel::fuzz::asText(data, size);
  std::string_view signature = input.substr(0, std::min<size_t>(input.size(), crypto_sign_BYTES));
  std::string_view manifest = input.substr(signature.size());

  FUZZ_CHECK(!mirel::engine::verifySignature(manifest, signature, keys.publicView()), input);
  FUZZ_CHECK(!mirel::engine::verifySignature(manifest, signature, keys.publicView().substr(1)),
             input);

  if (input.size() % 16 != 0) {
    parse(manifest);
    return 0;
  }
  std::string genuine = signatureOf(keys, manifest);
  FUZZ_CHECK(mirel::engine::verifySignature(manifest, genuine, keys.publicView()), input);
  if (!manifest.empty()) {
    std::string altered(manifest);
    size_t bit =
        static_cast<unsigned char>(signature.empty() ? 0 : signature[0]) % (altered.size() * 8);
    altered[bit / 8] = static_cast<char>(altered[bit / 8] ^ (1 << (bit % 8)));
    FUZZ_CHECK(!mirel::engine::verifySignature(altered, genuine, keys.publicView()), input);
  }

  parse(manifest);
  return 0;
}
