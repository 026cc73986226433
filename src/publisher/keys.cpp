/*
 * Creates Ed25519 key pairs through libsodium, signs with them, and moves them to and from text. A
 * secret key is stored as one tagged line holding only the hex seed, from which reading derives
 * the whole pair again. Buffers that held secret text or seed bytes are overwritten once used, so
 * the order of parsing, wiping and throwing matters here.
 */
#include "publisher/keys.h"

#include <sodium.h>

#include <stdexcept>

#include "engine/hex.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace mirel::publisher {
namespace {

constexpr std::string_view kSeedTag = "ed25519-secret-seed ";

template <size_t N>
bool parseHexBytes(std::string_view hex, std::array<unsigned char, N>& bytes) {
  // The size must be exactly N bytes, or the output stays untouched. The parsed vector is wiped
  // because it may hold a seed.
  std::optional<std::vector<uint8_t>> parsed = engine::parseHexOfSize(hex, N);
  if (!parsed) return false;
  std::copy(parsed->begin(), parsed->end(), bytes.begin());
  sodium_memzero(parsed->data(), parsed->size());
  return true;
}

std::string bytesToHex(const unsigned char* data, size_t size) { return engine::toHex(data, size); }

}  // namespace

void requireSodium() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

SecretKey SecretKey::generate() {
  requireSodium();
  SecretKey key;
  crypto_sign_keypair(key.publicKey_.data(), key.secret_.data());
  return key;
}

SecretKey SecretKey::fromSeed(const std::array<unsigned char, 32>& seed) {
  requireSodium();
  SecretKey key;
  // The derivation is deterministic: the same seed gives the same pair.
  crypto_sign_seed_keypair(key.publicKey_.data(), key.secret_.data(), seed.data());
  return key;
}

SecretKey::SecretKey(const SecretKey& other) = default;
SecretKey& SecretKey::operator=(const SecretKey& other) = default;

SecretKey::~SecretKey() { sodium_memzero(secret_.data(), secret_.size()); }

std::string SecretKey::publicKeyHex() const {
  return bytesToHex(publicKey_.data(), publicKey_.size());
}

std::string SecretKey::sign(std::string_view message) const {
  // The signature is 64 raw bytes, not text, and may contain zero bytes.
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_.data());
  return signature;
}

std::string SecretKey::fileText() const {
  // libsodium's 64-byte secret key begins with the 32-byte seed, so its first half is enough: 20
  // characters of tag, 64 hex digits and a newline.
  return std::string(kSeedTag) + bytesToHex(secret_.data(), crypto_sign_SEEDBYTES) + "\n";
}

void writeSecretKeyFile(const std::filesystem::path& path, const SecretKey& key, bool overwrite) {
  std::string text = key.fileText();
  std::string error;
  platform::AtomicWriteOptions options;
  options.access = platform::FileAccess::PrivateToUser;
  options.failIfExists = !overwrite;
  platform::AtomicWriteResult written =
      platform::writeFileAtomically(platform::defaultFileSystem(), path, text, options);
  // Wiped before the result is examined, so the throwing paths below leave no key text in this
  // buffer either.
  sodium_memzero(text.data(), text.size());
  if (!written.ok()) {
    error = written.describe(path);
    // The write itself has already refused to replace the file; this check only picks the clearer
    // message.
    if (!overwrite && std::filesystem::exists(path)) {
      throw std::runtime_error("secret key file already exists (use --force to replace it): " +
                               platform::pathToUtf8(path));
    }
    throw std::runtime_error("cannot write the secret key file: " + error);
  }
}

SecretKey readSecretKeyFile(const std::filesystem::path& path) {
  std::string text;
  if (!platform::readWholeFile(path, &text)) {
    throw std::runtime_error("cannot read the secret key file " + platform::pathToUtf8(path));
  }
  std::string_view line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::array<unsigned char, 32> seed{};
  // A line shorter than the tag fails the comparison, and && then skips the second substr, which
  // would throw for a start beyond the end.
  bool valid = line.substr(0, kSeedTag.size()) == kSeedTag &&
               parseHexBytes(line.substr(kSeedTag.size()), seed);
  // The line is a view into this text, so the wipe must come after parsing.
  sodium_memzero(text.data(), text.size());
  if (!valid) {
    throw std::runtime_error("not a secret key file of mirel-publish keygen: " +
                             platform::pathToUtf8(path));
  }
  SecretKey key = SecretKey::fromSeed(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

std::optional<PublicKey> parsePublicKeyHex(std::string_view hex) {
  // The array's size sets the number of bytes the hex must hold.
  PublicKey key{};
  if (!parseHexBytes(hex, key)) return std::nullopt;
  return key;
}

}  // namespace mirel::publisher
