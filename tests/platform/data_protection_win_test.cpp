// Data protection on Windows: DPAPI under the user's own key, bound to this use by its
// entropy. (data_protection_test holds the Secret Service side.)
#include <windows.h>
#include <dpapi.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/data_protection.h"

namespace mirel::platform {
namespace {

TEST(DataProtectionWindows, SecretsRoundTripAndNeverLieInTheClear) {
  const struct {
    const char* why;
    // A std::string rather than a C string, which would end at the first zero byte. The length 16
    // in the last row counts 15 characters and the literal's closing zero, so that secret begins
    // and ends with a zero byte.
    std::string secret;
  } rows[] = {
      {"a refresh token", "eyJhbGciOiJIUzI1NiJ9.refresh"},
      {"an empty secret", ""},
      {"bytes that are not text", std::string("\0\xff\x01 zero inside", 16)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The stale text makes the empty row count: back equals "" only if unprotectForUser really
    // writes its result.
    std::string blob, error, back = "stale";
    ASSERT_TRUE(protectForUser(row.secret, blob, &error)) << error;
    // An empty string is found at position 0 of any blob, so the check would fail for the empty
    // secret.
    if (!row.secret.empty()) EXPECT_EQ(blob.find(row.secret), std::string::npos);
    EXPECT_TRUE(unprotectForUser(blob, back));
    EXPECT_EQ(back, row.secret);
  }
}

TEST(DataProtectionWindows, DamagedOrForeignBlobsGiveNoSecret) {
  std::string blob;
  ASSERT_TRUE(protectForUser("geheim", blob));
  // Works on a copy, so each row damages the good blob in one place only. Flipping the lowest bit
  // always gives a different byte, whatever it was.
  auto flipped = [&](size_t at) {
    std::string copy = blob;
    copy[at] = static_cast<char>(copy[at] ^ 0x01);
    return copy;
  };
  // The same secret protected by another program of this user, without our entropy.
  std::string otherUse;
  {
    DATA_BLOB input{6, reinterpret_cast<BYTE*>(const_cast<char*>("geheim"))};
    DATA_BLOB output{};
    ASSERT_TRUE(::CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr,
                                   CRYPTPROTECT_UI_FORBIDDEN, &output));
    // The first byte of our own blob goes in front, so the row is not turned away for its version
    // and gets as far as the missing entropy. The bytes are copied before LocalFree gives up the
    // system's buffer.
    otherUse = std::string(1, blob[0]) +
               std::string(reinterpret_cast<const char*>(output.pbData), output.cbData);
    ::LocalFree(output.pbData);
  }
  const struct {
    const char* why;
    std::string blob;
  } rows[] = {
      {"empty", ""},
      {"only a version byte", blob.substr(0, 1)},
      {"a version this build does not know", flipped(0)},
      {"a changed byte at the end", flipped(blob.size() - 1)},
      {"cut short", blob.substr(0, blob.size() - 1)},
      {"another program's blob for this user", otherUse},
      {"the token in the clear", "geheim-geheim-geheim-geheim-geheim-geheim-geheim"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::string secret = "stale";
    EXPECT_FALSE(unprotectForUser(row.blob, secret));
    EXPECT_EQ(secret, "");
  }
}

}  // namespace
}  // namespace mirel::platform
