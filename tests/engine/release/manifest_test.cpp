/*
 * Checks the way from signed manifest bytes to data the updater can act on: the signature over the
 * raw text, the JSON parser with its defaults, limits and refusals, and the path, version and
 * file-hash helpers. The signature tests share a fixture that makes a new key pair for each test.
 * The parser tests pass text straight in, often through a helper that wraps a small valid manifest
 * around the part under test. Tables carry a reason or the inputs per row, which SCOPED_TRACE
 * prints when that row fails. Parser refusals must arrive as platform::Failure with BadManifest,
 * while version and hashing errors are caught as std::runtime_error.
 */
#include "engine/release/manifest.h"

#include <sodium.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/failure.h"
#include "support/scratch_folder.h"

namespace mirel::engine {
namespace {

using ::testing::HasSubstr;

// GoogleTest builds a new fixture object for each TEST_F, so no test sees the keys of another.
// Signatures and keys are handed out as std::string holding raw bytes, not hex or Base64, because
// that is the form verifySignature is given here.
class Signature : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 0 on the first call, 1 when the library is already set up and -1 on
    // failure, so later tests in the same process pass with 1. A fatal failure here also keeps the
    // test body from running with unset keys.
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(publicKey_, secretKey_);
  }

  // Makes a detached signature, which is the signature alone without the message in front. The
  // length output is nullptr because the result fills the whole crypto_sign_BYTES buffer.
  std::string sign(std::string_view message) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secretKey_);
    // The length is given explicitly because a signature may contain zero bytes; building the
    // string from a bare pointer would stop at the first one.
    return std::string(reinterpret_cast<char*>(signature), sizeof signature);
  }
  std::string key() const {
    return std::string(reinterpret_cast<const char*>(publicKey_), sizeof publicKey_);
  }

  // SetUp fills both arrays; sign reads the secret one and key the public one, so neither helper
  // is usable before it has run.
  unsigned char publicKey_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey_[crypto_sign_SECRETKEYBYTES];
};

// The message starts with a byte order mark and holds a CR LF and a final newline. If the check
// ran on text that had been trimmed, re-encoded or given other line ends, the untouched message or
// one of the changed copies below would give the wrong answer.
TEST_F(Signature, AcceptsOnlyTheExactSignedBytes) {
  const std::string message = "\xEF\xBB\xBF{\"channel\": \"live\",\r\n \"files\": []}\n";
  const std::string signature = sign(message);
  EXPECT_TRUE(verifySignature(message, signature, key()));

  // Flipping the lowest bit always yields a different byte, for example '{' (0x7B) becomes 'z'
  // (0x7A). One position changes per round, so a byte left out of the check is reported by its
  // index.
  for (size_t i = 0; i < message.size(); ++i) {
    std::string changed = message;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(verifySignature(changed, signature, key())) << "byte " << i;
  }
  // The loop keeps the length, so these two cover a changed length: one blank more at the end, and
  // the first byte of the byte order mark gone.
  EXPECT_FALSE(verifySignature(message + " ", signature, key()));
  EXPECT_FALSE(verifySignature(message.substr(1), signature, key()));

  // One flipped bit in the key, with message and signature intact, shows that the result depends
  // on the key passed in.
  std::string otherKey = key();
  otherKey[0] = static_cast<char>(otherKey[0] ^ 0x80);
  EXPECT_FALSE(verifySignature(message, signature, otherKey));
}

// A signature has 64 bytes and a public key 32; the rows try 63, 65 and 0 for the first, 31 and 33
// for the second. libsodium takes both as bare pointers without a length, so a short string has to
// be turned away before such a call or it would read past the end.
TEST_F(Signature, WrongLengthsAreRejected) {
  const std::string message = "release";
  const std::string signature = sign(message);
  EXPECT_FALSE(verifySignature(message, signature.substr(0, 63), key()));
  // Adding the character '\0' really appends a zero byte, giving 65 bytes whose first 64 are a
  // valid signature. Ignoring the surplus would let it pass.
  EXPECT_FALSE(verifySignature(message, signature + '\0', key()));
  EXPECT_FALSE(verifySignature(message, "", key()));
  EXPECT_FALSE(verifySignature(message, signature, key().substr(0, 31)));
  EXPECT_FALSE(verifySignature(message, signature, key() + '\0'));
  // A 64-byte signature that happens to be the secret key's prefix must not pass either.
  EXPECT_FALSE(verifySignature(message, std::string(64, '\0'), key()));
}

// The unknown keys at the top level and in a file entry must be skipped, so that a manifest with
// additional members still loads. The two-character hashes show that the parser does not check the
// form of sha256 values.
TEST(ParseReleaseManifest, ReadsEveryField) {
  const std::string text = R"({
    "protocolVersion": 2, "channel": "live", "version": "1.4.0", "stand": "Herbst",
    "changeSet": 4711, "minLauncherVersion": "1.2", "keyId": "live-2026",
    "generatedUtc": "2026-12-17T20:00:00Z", "themeSha256": "ab", "unknown": {"x": [1]},
    "files": [
      {"path": "bin/mirel", "sha256": "aa", "size": 12, "executable": true, "extra": 1},
      {"path": "data/a.pak", "sha256": "bb", "patches": [
        {"fromSha256": "cc", "sha256": "dd", "size": 5},
        {"fromSha256": "ee", "sha256": "ff", "size": 6, "path": "patches/a.pak.p"}]}
    ]})";
  ReleaseManifest manifest = parseReleaseManifest(text);
  EXPECT_EQ(manifest.protocolVersion, 2);
  EXPECT_EQ(manifest.channel, "live");
  EXPECT_EQ(manifest.version, "1.4.0");
  EXPECT_EQ(manifest.stand, "Herbst");
  EXPECT_EQ(manifest.changeSet, 4711);
  EXPECT_EQ(manifest.minLauncherVersion, "1.2");
  EXPECT_EQ(manifest.keyId, "live-2026");
  EXPECT_EQ(manifest.generatedUtc, "2026-12-17T20:00:00Z");
  EXPECT_EQ(manifest.themeSha256, "ab");
  ASSERT_EQ(manifest.files.size(), 2u);
  EXPECT_EQ(manifest.files[0].path, "bin/mirel");
  EXPECT_EQ(manifest.files[0].sha256, "aa");
  EXPECT_EQ(manifest.files[0].size, 12u);
  EXPECT_TRUE(manifest.files[0].executable);
  EXPECT_TRUE(manifest.files[0].patches.empty());
  EXPECT_FALSE(manifest.files[1].executable);
  // The second entry names no size, which is read as 0 instead of being refused. A patch is
  // treated more strictly: RejectedManifests expects an error when its size is absent.
  EXPECT_EQ(manifest.files[1].size, 0u);
  ASSERT_EQ(manifest.files[1].patches.size(), 2u);
  EXPECT_EQ(manifest.files[1].patches[0].fromSha256, "cc");
  EXPECT_EQ(manifest.files[1].patches[0].sha256, "dd");
  EXPECT_EQ(manifest.files[1].patches[0].size, 5u);
  // An absent patch path stays empty in the result. Its default name matters all the same for the
  // duplicate check: in RejectedManifests the first patch of a.pak collides with a.patch-1.pak.
  EXPECT_EQ(manifest.files[1].patches[0].path, "");
  EXPECT_EQ(manifest.files[1].patches[1].path, "patches/a.pak.p");
}

// Only channel, version and files are required. The text starts with a UTF-8 byte order mark,
// which the parser has to accept, since the signature covers it and it therefore cannot be removed
// beforehand without breaking the check.
TEST(ParseReleaseManifest, DefaultsForAbsentKeys) {
  ReleaseManifest manifest =
      parseReleaseManifest("\xEF\xBB\xBF{\"channel\":\"c\",\"version\":\"v\",\"files\":[]}");
  EXPECT_EQ(manifest.protocolVersion, 1);
  EXPECT_EQ(manifest.stand, "");
  // changeSet is optional, so absent and 0 remain different; the table below has a row for a
  // present 0.
  EXPECT_FALSE(manifest.changeSet.has_value());
  EXPECT_EQ(manifest.minLauncherVersion, "0.0.0");
  EXPECT_EQ(manifest.keyId, "");
  EXPECT_EQ(manifest.generatedUtc, "");
  EXPECT_EQ(manifest.themeSha256, "");
  EXPECT_TRUE(manifest.files.empty());
}

// Builds a manifest text from the top-level members `extra` and the given files array.
std::string manifestWith(const std::string& extra, const std::string& files = "[]") {
  // `extra` must bring its own leading comma, and `files` is pasted in unquoted, so it may be any
  // JSON value or even a wrong one. For example, manifestWith(",\"stand\":null") gives
  // {"channel":"c","version":"v","stand":null,"files":[]}.
  return "{\"channel\":\"c\",\"version\":\"v\"" + extra + ",\"files\":" + files + "}";
}

// Fractions are cut toward zero, so -12.9 becomes -12, where rounding down would give -13. The
// int64 limit must come through exactly: a detour over double would turn 9223372036854775807 into
// 9223372036854775808, which no longer fits. Rows that name no protocol version expect the default
// of 1.
TEST(ParseReleaseManifest, NumbersAndOptionalValues) {
  const struct {
    const char* why;
    std::string extra;
    int32_t protocolVersion;
    std::optional<int64_t> changeSet;
  } rows[] = {
      {"formatVersion when protocolVersion is absent", ",\"formatVersion\":3", 3, std::nullopt},
      {"protocolVersion wins over formatVersion", ",\"formatVersion\":3,\"protocolVersion\":5", 5,
       std::nullopt},
      {"fraction of the protocol version cut off", ",\"protocolVersion\":2.9", 2, std::nullopt},
      {"changeSet null stays absent", ",\"changeSet\":null", 1, std::nullopt},
      {"changeSet fraction cut off", ",\"changeSet\":12.9", 1, 12},
      {"changeSet negative fraction cut toward zero", ",\"changeSet\":-12.9", 1, -12},
      {"changeSet at the int64 limit", ",\"changeSet\":9223372036854775807", 1, INT64_MAX},
      {"changeSet zero is present", ",\"changeSet\":0", 1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ReleaseManifest manifest = parseReleaseManifest(manifestWith(row.extra));
    EXPECT_EQ(manifest.protocolVersion, row.protocolVersion);
    EXPECT_EQ(manifest.changeSet, row.changeSet);
  }
}

// "chunks" names a chunk index; a value this client cannot use costs only the chunked
// download, so it is ignored like any unknown key instead of refusing the release.
TEST(ParseReleaseManifest, ChunksKeyIsReadWhenUsable) {
  const std::string hash(64, 'a');
  // The upper-case row and the path row both have exactly 64 characters (the path is 16 plus 48 of
  // 'a'), so a length check alone would let them through. They are refused only because their
  // characters are not lower-case hex digits.
  const struct {
    const char* why;
    std::string value;
    std::string expected;
  } rows[] = {
      {"a lower-case SHA-256", "\"" + hash + "\"", hash},
      {"upper case is not the form objects are named in", "\"" + std::string(64, 'A') + "\"", ""},
      {"too short", "\"abc\"", ""},
      {"a path instead of a hash", "\"../../etc/passwd" + std::string(48, 'a') + "\"", ""},
      {"not a string", "17", ""},
      {"an object, as a later format might send", "{\"index\":\"" + hash + "\"}", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const ReleaseManifest manifest = parseReleaseManifest(manifestWith(
        "", "[{\"path\":\"a\",\"sha256\":\"x\",\"size\":1,\"chunks\":" + row.value + "}]"));
    // The entry itself must survive an unusable chunks value; only chunksSha256 stays empty.
    ASSERT_EQ(manifest.files.size(), 1u);
    EXPECT_EQ(manifest.files[0].chunksSha256, row.expected);
  }
  EXPECT_EQ(parseReleaseManifest(manifestWith("", R"([{"path":"a","sha256":"x"}])"))
                .files[0]
                .chunksSha256,
            "");
}

TEST(ParseReleaseManifest, FileListShapes) {
  // An object's member values are the files, in key order.
  ReleaseManifest fromObject = parseReleaseManifest(manifestWith(
      "", R"({"z": {"path": "second", "sha256": "b"}, "a": {"path": "first", "sha256": "a"}})"));
  // "z" is written first in the text, yet the entry under "a" comes out first. The member names
  // only set the order; the path is taken from inside each value.
  ASSERT_EQ(fromObject.files.size(), 2u);
  EXPECT_EQ(fromObject.files[0].path, "first");
  EXPECT_EQ(fromObject.files[1].path, "second");

  // A patches value that is not an array counts as no patches, whereas an array holding something
  // other than an object is refused in RejectedManifests. The size 1.0 shows that a number written
  // with a decimal point is accepted too.
  ReleaseManifest stringPatches = parseReleaseManifest(
      manifestWith("", R"([{"path": "a", "sha256": "x", "patches": "none", "size": 1.0}])"));
  ASSERT_EQ(stringPatches.files.size(), 1u);
  EXPECT_TRUE(stringPatches.files[0].patches.empty());
  EXPECT_EQ(stringPatches.files[0].size, 1u);

  // This is 2^64 - 1, the largest uint64. It fits neither int64 nor exactly into a double, so it
  // only survives when read as an unsigned integer.
  ReleaseManifest bigSize = parseReleaseManifest(
      manifestWith("", R"([{"path": "a", "sha256": "x", "size": 18446744073709551615}])"));
  EXPECT_EQ(bigSize.files[0].size, UINT64_MAX);
}

// The rows go from broken JSON over missing keys, wrong types and ranges to paths. Each manifest
// is meant to fail for one reason, and only a part of the error text is compared, so the wording
// around it may change.
TEST(ParseReleaseManifest, RejectedManifests) {
  // Path clashes are judged on the normal form and across files and patches together. "d//y" and
  // "d\y" both become "d/y" and so count as duplicates of it; "a" beside "a/b" would have to be a
  // file and a folder at once. A patch without a path takes part under its default name: the first
  // patch of "a.pak" claims "a.patch-1.pak". Control characters are quoted in the error as \x0a or
  // \x09, so the message itself stays on one line.
  const struct {
    const char* why;
    std::string text;
    const char* message;  // part of the error text
  } rows[] = {
      {"not JSON", "{\"channel\": ", "parse error"},
      {"comments are not JSON", "/* c */" + manifestWith(""), "parse error"},
      {"top level is an array", "[]", "type must be object"},
      {"channel missing", R"({"version":"v","files":[]})", "key 'channel' not found"},
      {"version missing", R"({"channel":"c","files":[]})", "key 'version' not found"},
      {"files missing", R"({"channel":"c","version":"v"})", "key 'files' not found"},
      {"channel not a string", R"({"channel":1,"version":"v","files":[]})",
       "type must be string, but is number"},
      {"stand null is a type error", manifestWith(",\"stand\":null"),
       "type must be string, but is null"},
      {"keyId a number", manifestWith(",\"keyId\":7"), "type must be string, but is number"},
      {"protocolVersion a string", manifestWith(",\"protocolVersion\":\"2\""),
       "type must be number, but is string"},
      {"formatVersion a boolean", manifestWith(",\"formatVersion\":true"),
       "type must be number, but is boolean"},
      {"protocolVersion beyond int32", manifestWith(",\"protocolVersion\":2147483648"),
       "out of range"},
      {"protocolVersion huge fraction", manifestWith(",\"protocolVersion\":1e300"), "out of range"},
      {"changeSet a string", manifestWith(",\"changeSet\":\"12\""),
       "type must be number, but is string"},
      {"changeSet beyond int64", manifestWith(",\"changeSet\":9223372036854775808"),
       "out of range"},
      {"files a string", manifestWith("", "\"a\""), "type must be array, but is string"},
      {"files null", manifestWith("", "null"), "type must be array, but is null"},
      {"file entry not an object", manifestWith("", "[1]"), "type must be object, but is number"},
      {"file without sha256", manifestWith("", R"([{"path":"a"}])"), "key 'sha256' not found"},
      {"file without path", manifestWith("", R"([{"sha256":"a"}])"), "key 'path' not found"},
      {"file size a string", manifestWith("", R"([{"path":"a","sha256":"x","size":"1"}])"),
       "type must be number"},
      {"file size negative", manifestWith("", R"([{"path":"a","sha256":"x","size":-1}])"),
       "out of range"},
      {"executable not a boolean",
       manifestWith("", R"([{"path":"a","sha256":"x","executable":1}])"), "type must be boolean"},
      {"patch without size",
       manifestWith("",
                    R"([{"path":"a","sha256":"x","patches":[{"fromSha256":"f","sha256":"p"}]}])"),
       "key 'size' not found"},
      {"patch without fromSha256",
       manifestWith("", R"([{"path":"a","sha256":"x","patches":[{"sha256":"p","size":1}]}])"),
       "key 'fromSha256' not found"},
      {"patch not an object", manifestWith("", R"([{"path":"a","sha256":"x","patches":["p"]}])"),
       "type must be object"},
      {"file path climbs out", manifestWith("", R"([{"path":"../evil","sha256":"x"}])"),
       "leaves the installation directory"},
      {"file path with a drive letter", manifestWith("", R"([{"path":"C:\\evil","sha256":"x"}])"),
       "leaves the installation directory"},
      {"file path empty", manifestWith("", R"([{"path":"","sha256":"x"}])"),
       "leaves the installation directory"},
      {"patch path absolute",
       manifestWith(
           "",
           R"([{"path":"a","sha256":"x","patches":[{"fromSha256":"f","sha256":"p","size":1,"path":"/etc/p"}]}])"),
       "leaves the installation directory"},
      {"the record: a release would overwrite it and loop every repair",
       manifestWith("", R"([{"path":"installed.json","sha256":"x"}])"),
       "file path names a file the updater keeps for itself: \"installed.json\""},
      {"the pending file: it would move any file of the machine",
       manifestWith("", R"([{"path":"./pending-replace.json","sha256":"x"}])"),
       "file path names a file the updater keeps for itself"},
      {"below the staging folder",
       manifestWith("", R"([{"path":"update-staging/a","sha256":"x"}])"),
       "file path names a file the updater keeps for itself"},
      {"an aside name, deleted by the next run",
       manifestWith("", R"([{"path":"a.krn-alt","sha256":"x"}])"),
       "file path names a file the updater keeps for itself"},
      {"patch path at the record",
       manifestWith(
           "",
           R"([{"path":"a","sha256":"x","patches":[{"fromSha256":"f","sha256":"p","size":1,"path":"installed.json.tmp-abcdef"}]}])"),
       "patch path names a file the updater keeps for itself"},
      {"a line break would forge status lines",
       manifestWith("", R"([{"path":"a\nstatus\tup-to-date","sha256":"x"}])"),
       "file path contains a control character: \"a\\x0astatus\\x09up-to-date\""},
      {"a part over 255 bytes",
       manifestWith("", "[{\"path\":\"" + std::string(256, 'a') + "\",\"sha256\":\"x\"}]"),
       "file path is too long"},
      {"nothing but a current folder", manifestWith("", R"([{"path":"./","sha256":"x"}])"),
       "file path names no file"},
      {"the same path twice",
       manifestWith("", R"([{"path":"x","sha256":"a"},{"path":"x","sha256":"b"}])"),
       "file path listed twice: \"x\""},
      {"aliased by a current folder",
       manifestWith("", R"([{"path":"x","sha256":"a"},{"path":"./x","sha256":"b"}])"),
       "file path listed twice: \"x\""},
      {"aliased by an empty part",
       manifestWith("", R"([{"path":"d//y","sha256":"a"},{"path":"d/y","sha256":"b"}])"),
       "file path listed twice: \"d/y\""},
      {"aliased by a backslash",
       manifestWith("", R"([{"path":"d\\y","sha256":"a"},{"path":"d/y","sha256":"b"}])"),
       "file path listed twice: \"d/y\""},
      {"a file that another file needs as its folder",
       manifestWith("", R"([{"path":"a","sha256":"a"},{"path":"a/b","sha256":"b"}])"),
       "file path needed both as a file and as a folder: \"a\" and \"a/b\""},
      {"a patch landing on another file",
       manifestWith(
           "",
           R"([{"path":"a","sha256":"x","patches":[{"fromSha256":"f","sha256":"p","size":1,"path":"b"}]},{"path":"b","sha256":"y"}])"),
       "file path listed twice: \"b\""},
      {"a default patch name landing on another file",
       manifestWith(
           "",
           R"([{"path":"a.pak","sha256":"x","patches":[{"fromSha256":"f","sha256":"p","size":1}]},{"path":"a.patch-1.pak","sha256":"y"}])"),
       "file path listed twice: \"a.patch-1.pak\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // ADD_FAILURE does not end the test, so the remaining rows still run after an accepted
    // manifest. An exception of another type is not caught here; it fails the test and ends the
    // table at that row.
    try {
      parseReleaseManifest(row.text);
      ADD_FAILURE() << "accepted";
    } catch (const platform::Failure& error) {
      EXPECT_THAT(error.what(), HasSubstr(row.message));
      EXPECT_EQ(error.code(), platform::FailureCode::BadManifest);
    }
  }
}

// Empty and "." parts are dropped and backslashes become slashes, so "./bin//game" turns into
// "bin/game". Inside the raw string the JSON text p\\.\\x stands for p\.\x, which becomes "p/x".
// Callers can therefore compare manifest paths as plain strings.
TEST(ParseReleaseManifest, PathsComeBackInTheirNormalForm) {
  const ReleaseManifest manifest = parseReleaseManifest(manifestWith(
      "",
      R"([{"path":"./bin//game","sha256":"a","patches":[{"fromSha256":"f","sha256":"p","size":1,"path":"p\\.\\x"},)"
      R"({"fromSha256":"g","sha256":"q","size":1,"path":"p/x"}]},)"
      R"({"path":"client/trust-anchors.krna","sha256":"b"}])"));
  ASSERT_EQ(manifest.files.size(), 2u);
  EXPECT_EQ(manifest.files[0].path, "bin/game");
  EXPECT_EQ(manifest.files[0].patches[0].path, "p/x");
  EXPECT_EQ(manifest.files[0].patches[1].path, "p/x")
      << "patches of one file for two bases may share a path";
  EXPECT_EQ(manifest.files[1].path, "client/trust-anchors.krna")
      << "shipped anchors are ordinary content";
}

// The check works on whole parts, with slash and backslash both separating: ".." as a part is
// refused anywhere, while "a..b" is an ordinary name. The Windows forms are expected to fail on
// every platform, since the table makes no difference between them. A drive is one letter followed
// by a colon, so "C:x" fails but "ab:c", with its colon in third place, passes. For the NUL row
// the length 6 is essential: without it the string would end after ".." and merely repeat the
// "parent alone" row.
TEST(IsSafeRelativePath, Table) {
  const struct {
    const char* why;
    std::string path;
    bool safe;
  } rows[] = {
      {"plain file", "mirel", true},
      {"nested file", "data/maps/a.pak", true},
      {"backslash nesting", "data\\maps\\a.pak", true},
      {"dots inside a name", "a..b/..c/d..", true},
      {"current folder component", "./a", true},
      {"name starting with a letter and colon later", "ab:c", true},
      {"empty", "", false},
      {"parent at the start", "../a", false},
      {"parent alone", "..", false},
      {"parent in the middle", "a/../../b", false},
      {"parent at the end", "a/..", false},
      {"parent with backslashes", "a\\..\\..\\b", false},
      {"parent mixing separators", "a/..\\b", false},
      {"absolute", "/etc/passwd", false},
      {"backslash root", "\\Windows\\x", false},
      {"network share", "\\\\server\\share\\x", false},
      {"drive with backslash", "C:\\x", false},
      {"drive with slash", "c:/x", false},
      {"drive-relative", "C:x", false},
      {"bare drive", "D:", false},
      {"NUL byte hiding a parent", std::string("..\0x/a", 6), false},
      {"current folder then a name", "./a/.", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(isSafeRelativePath(row.path), row.safe);
  }
}

// Components compare as numbers, so 1.9 is below 1.10. A missing or empty component counts as 0,
// and of a mixed one only the leading digits count. "1.2-beta" against "1.2.5" therefore runs 1 =
// 1, 2 = 2, 0 < 5 and gives -1, while against "1.2" it is equal. The result must be exactly -1, 0
// or 1, not just any negative or positive number.
TEST(CompareVersions, Table) {
  const struct {
    const char* a;
    const char* b;
    int result;
  } rows[] = {
      {"2.0.0", "2", 0},         {"2", "2.0.0", 0},      {"1.9", "1.10", -1}, {"2.10", "2.9", 1},
      {"2.0.1", "2.0", 1},       {"1.2.3", "1.3", -1},   {"", "0.0.0", 0},    {"", "", 0},
      {"1.2-beta", "1.2.5", -1}, {"1.2-beta", "1.2", 0}, {"beta", "0", 0},    {"beta", "0.1", -1},
      {"1..2", "1.0.2", 0},      {"2147483647", "1", 1}, {"007.1", "7.1", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    EXPECT_EQ(compareVersions(row.a, row.b), row.result);
  }
}

// 2147483648 is one above the int32 limit that the table above still accepts. 4294967296 is 2^32,
// which would wrap to 0 in 32 bits and make "1.2.3.4294967296" look equal to "1.2.3"; the long row
// of nines does not even fit 64 bits.
TEST(CompareVersions, OverLongComponentFails) {
  for (const char* version : {"2147483648", "1.99999999999999999999", "1.2.3.4294967296"}) {
    SCOPED_TRACE(version);
    try {
      compareVersions(version, "1.2.3");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr("version component too large"));
    }
  }
  // The second text is read the same way once the first has run out.
  EXPECT_THROW(compareVersions("1.2.3", "1.2.3.99999999999"), std::runtime_error);
}

TEST(Sha256File, EmptyFileAndMissingFile) {
  mirel::test::ScratchFolder scratch;  // of its own: other build trees run this test too
  const std::filesystem::path& folder = scratch.path();
  // Opening the stream creates the file and closing it at once leaves it empty. The expected value
  // is the SHA-256 of no input, so an empty file has to hash normally and not count as a read
  // error.
  std::ofstream(folder / "empty").close();
  EXPECT_EQ(sha256File(folder / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before sha256File opens it.
  std::ofstream(folder / "abc") << "abc";
  EXPECT_EQ(sha256File(folder / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  try {
    sha256File(folder / "missing");
    ADD_FAILURE() << "hashed a missing file";
  } catch (const std::runtime_error& error) {
    // The whole text is compared, so the path must appear exactly as path::string() gives it,
    // without added quotes.
    EXPECT_EQ(std::string(error.what()),
              "cannot open file for hashing: " + (folder / "missing").string());
  }
}

}  // namespace
}  // namespace mirel::engine
