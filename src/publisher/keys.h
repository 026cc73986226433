// Ed25519 keys of the studio: creating a key pair, the secret-key file, signing, hex texts.
//
// The secret-key file holds one line, "ed25519-secret-seed " followed by the 32-byte seed in
// 64 hex digits, and is created with mode 0600. The tag keeps a public key (also 64 hex
// digits, as printed by keygen) from being taken for a secret by mistake. Secrets are wiped
// from memory when a SecretKey goes away and never appear in a message.
//
//   SecretKey key = SecretKey::generate();  // or readSecretKeyFile(path), which throws
//   std::string signature = key.sign("release.json's bytes");  // 64 raw bytes
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirel::publisher {

using PublicKey = std::array<unsigned char, 32>;

class SecretKey {
 public:
  // A fresh random key pair. Throws when libsodium cannot be initialised.
  static SecretKey generate();
  // The key pair of a 32-byte seed.
  static SecretKey fromSeed(const std::array<unsigned char, 32>& seed);

  SecretKey(const SecretKey& other);
  SecretKey& operator=(const SecretKey& other);
  ~SecretKey();

  const PublicKey& publicKey() const { return publicKey_; }
  std::string publicKeyHex() const;

  // Ed25519 detached signature of `message`: 64 raw bytes.
  std::string sign(std::string_view message) const;

  // The file line ("ed25519-secret-seed " + hex + "\n"). Handle with care.
  std::string fileText() const;

 private:
  SecretKey() = default;
  std::array<unsigned char, 64> secret_{};  // libsodium's form: seed, then public key
  PublicKey publicKey_{};
};

// Writes the key's file with mode 0600. Unless `overwrite`, an existing file is kept and
// the call throws "... already exists ...". Throws std::runtime_error on any failure.
void writeSecretKeyFile(const std::filesystem::path& path, const SecretKey& key, bool overwrite);

// Reads a file written by writeSecretKeyFile. Throws std::runtime_error with a text that
// names the file but never its content.
SecretKey readSecretKeyFile(const std::filesystem::path& path);

// Exactly 64 hex digits (either case) as 32 bytes; none otherwise.
std::optional<PublicKey> parsePublicKeyHex(std::string_view hex);

// Initialises libsodium once; throws std::runtime_error when it cannot be.
void requireSodium();

}  // namespace mirel::publisher
