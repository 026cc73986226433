/*
 * Checks SHA-256 against fixed digests, against libsodium over many lengths, and for files against
 * the hash of the same bytes in memory. The one-shot sha256() and the incremental Sha256 object
 * get the same data and must agree. Random data comes from fixed seeds, so a length that fails
 * will fail again on the next run.
 */
#include "platform/sha256.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "support/scratch_folder.h"

namespace mirel::platform {
namespace {

std::string hex(const Sha256::Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    // High half first: 0xba gives "b", then "a".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

Sha256::Digest sodiumSha256(std::string_view bytes) {
  Sha256::Digest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return digest;
}

std::string randomBytes(std::mt19937_64& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Lengths around the 64-byte block and the 56-byte padding boundary, plus large ones, each
// fed whole and in uneven pieces, must agree with libsodium's independent implementation.
TEST(Sha256, AgreesWithLibsodiumOnRandomData) {
  // sodium_init() returns 1 if the library is already set up, so only a negative value is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  std::mt19937_64 random(20261217);
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 200; ++length) lengths.push_back(length);
  for (size_t length : {511u, 512u, 513u, 4095u, 4096u, 65535u, 65536u, 65537u, 1000003u}) {
    lengths.push_back(length);
  }
  Sha256 reused;  // finish() must start afresh for the next message
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    std::string data = randomBytes(random, length);
    Sha256::Digest expected = sodiumSha256(data);
    EXPECT_EQ(sha256(data), expected);

    std::string_view rest = data;
    size_t piece = 1;
    // For length 0 the loop does not run, and finish() without any update() must give the digest
    // of the empty message.
    while (!rest.empty()) {
      size_t take = std::min(piece, rest.size());
      reused.update(rest.substr(0, take));
      rest.remove_prefix(take);
      // Growing pieces cross block borders at changing offsets: 200 bytes are fed as 1, 4, 13, 40,
      // 121 and the last 21.
      piece = piece * 3 + 1;
    }
    EXPECT_EQ(reused.finish(), expected);
  }
}

TEST(Sha256, FileHashMatchesBufferHash) {
  std::mt19937_64 random(7);
  mirel::test::ScratchFolder scratch;  // of its own: other build trees run this test too
  const std::filesystem::path& folder = scratch.path();
  // Sizes below, at and above the file reader's block size.
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{1} << 20) + 17, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    std::string data = randomBytes(random, size);
    std::filesystem::path file = folder / "data.bin";
    // Binary mode keeps Windows from turning newline bytes into two; the temporary stream is
    // closed before the file is hashed.
    std::ofstream(file, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    Sha256::Digest digest{};
    ASSERT_EQ(sha256OfFile(file, &digest), HashFileStatus::ok);
    EXPECT_EQ(digest, sha256(data));
  }

  Sha256::Digest untouched{};
  // A marker that shows whether a failed call writes to the caller's digest.
  untouched[0] = 42;
  EXPECT_EQ(sha256OfFile(folder / "missing", &untouched), HashFileStatus::cannotOpen);
  EXPECT_EQ(sha256OfFile(folder, &untouched), HashFileStatus::cannotRead);
  EXPECT_EQ(untouched[0], 42);
}

}  // namespace
}  // namespace mirel::platform
