/*
 * Runs the publishing commands in-process and then judges what they left on disk: key files, a
 * signed release manifest, objects named by their content hash, chunk indexes, anchors files and a
 * signed theme. release() signs with the file studio.key under the scratch root, so a test has to
 * make that key before it publishes. The results are read back with the engine's own parsers, hash
 * function and signature check and with verifyChannel, which holds writer and reader to one
 * format. Refusals are checked by exit code and a piece of the message, and often by the unchanged
 * bytes of what stood there before. The option parsers are also called directly, with tables of
 * texts they must reject.
 */
#include <sodium.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "engine/chunks/chunk_index.h"
#include "engine/hex.h"
#include "engine/release/manifest.h"
#include "engine/release/trust_anchors.h"
#include "engine/update_runner.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "publisher/anchors.h"
#include "publisher/chunk_objects.h"
#include "publisher/cli.h"
#include "publisher/keys.h"
#include "publisher/release.h"
#include "publisher/verify_channel.h"
#include "publisher_fixture.h"
#include "support/file_access.h"
#include "support/scratch_folder.h"

namespace mirel::publisher {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

#ifdef _WIN32
// Changes nothing but the expectations about execute bits in the release test, and with them the
// first key expected inside the first file entry of the manifest text.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Follows one key file through its life: made, read for its public half, protected from a second
// keygen, then replaced with --force. The output of the first two steps is searched for the secret
// seed, because a tool's output easily ends up in build logs.
TEST_F(PublisherTest, KeygenWritesAPrivateFileAndPrintsOnlyThePublicKey) {
  fs::path keyFile = root_ / "studio.key";
  ToolResult result = runTool({"keygen", "--secret-out", keyFile.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // 64 hex digits for the 32-byte key and one line end make 65 characters, so nothing else can
  // have been printed beside the key.
  ASSERT_EQ(result.out.size(), 65u);
  std::string publicHex = result.out.substr(0, 64);
  EXPECT_TRUE(parsePublicKeyHex(publicHex).has_value());

  EXPECT_EQ(test::notOnlyTheUser(keyFile), "");

  std::string secretText = readFile(keyFile);
  // The file holds a tag, a blank and then the seed's 64 hex digits. The tag "ed25519-secret-seed"
  // has 19 characters, so the blank is at index 19 and the digits start at 20.
  std::string seedHex = secretText.substr(secretText.find(' ') + 1, 64);
  EXPECT_THAT(result.out + result.err, Not(HasSubstr(seedHex)));

  ToolResult shown = runTool({"public-key", "--key", keyFile.string()});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(shown.out, publicHex + "\n");
  EXPECT_THAT(shown.out + shown.err, Not(HasSubstr(seedHex)));

  // An existing key is never replaced by accident.
  ToolResult again = runTool({"keygen", "--secret-out", keyFile.string()});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_THAT(again.err, HasSubstr("already exists"));
  EXPECT_EQ(again.out, "");
  // The refusal has to leave the old bytes in place: a lost seed cannot be recovered from its
  // public key, and clients that trust that key would accept no further release.
  EXPECT_EQ(readFile(keyFile), secretText);
  EXPECT_FALSE(fs::exists(root_ / "studio.key.tmp"));

  ToolResult forced = runTool({"keygen", "--secret-out", keyFile.string(), "--force"});
  EXPECT_EQ(forced.exitCode, 0);
  // --force makes a new key pair and does not rewrite the old one, so the public key must differ.
  // The file's permissions are asked about again below because the replacement has to be as
  // private as the first file was.
  EXPECT_NE(forced.out.substr(0, 64), publicHex);
  EXPECT_EQ(test::notOnlyTheUser(keyFile), "");
}

// A usable file is the tag, one blank and 64 hex digits. Each row breaks one part of that, and the
// 64 characters ending in "g" show that the right length alone is not enough. All of them get the
// same message, while a file that is absent gets another.
TEST_F(PublisherTest, SecretKeyFileMustBeOurs) {
  std::string publicHex = makeKey("studio.key");
  const struct {
    const char* why;
    std::string content;
  } rows[] = {
      {"a public key saved by hand", publicHex + "\n"},
      {"tag without digits", "ed25519-secret-seed \n"},
      {"one digit short", "ed25519-secret-seed " + publicHex.substr(1) + "\n"},
      {"not hex", "ed25519-secret-seed " + std::string(63, 'a') + "g\n"},
      {"empty", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    writeFile(root_ / "bad.key", row.content);
    ToolResult result = runTool({"public-key", "--key", (root_ / "bad.key").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("not a secret key file"));
    // The message must not quote the file, since a rejected file may still hold most of a real
    // seed. With the tag's 20 characters, the first 30 reach ten digits into the key. The empty
    // row is left out because every text contains the empty string, so the check would fail there.
    if (!row.content.empty()) {
      EXPECT_THAT(result.err, Not(HasSubstr(row.content.substr(0, 30))));
    }
  }
  ToolResult missing = runTool({"public-key", "--key", (root_ / "missing.key").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, HasSubstr("cannot read the secret key file"));
}

// Five files with four different contents go in, as a.pak and b.pak are equal. The manifest
// therefore lists five entries while the objects folder gains four files, the empty file's object
// among them.
TEST_F(PublisherTest, ReleaseStoresEachContentOnceAndSignsTheManifest) {
  std::string publicHex = makeKey("studio.key");
  fs::path source = root_ / "tree";
  writeFile(source / "bin" / "mirel", "#!/bin/sh\necho game\n");
  fs::permissions(source / "bin" / "mirel", fs::perms::owner_exec, fs::perm_options::add);
  writeFile(source / "data" / "a.pak", "same content");
  writeFile(source / "data" / "deep" / "b.pak", "same content");
  writeFile(source / "empty.txt", "");
  // Names are UTF-8 here; a narrow string would be read in Windows' own code page.
  writeFile(source / platform::pathFromUtf8("Ünïcode name.txt"), "umlaut");
  fs::path channel = root_ / "channel";

  ToolResult result = release(source, channel, "1.4.0",
                              {"--stand", "Herbst", "--change-set", "4711",
                               "--min-launcher-version", "1.2", "--key-id", "live-2026"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("5 files"));
  EXPECT_THAT(result.out, HasSubstr("4 objects (4 new)"));

  std::string text = readFile(channel / "release.json");
  std::string signature = readFile(channel / "release.json.sig");
  // The signature file holds the 64 raw bytes of an Ed25519 signature, not hex text.
  ASSERT_EQ(signature.size(), 64u);
  // verifySignature takes the key as a string of 32 raw bytes. The parsed key is a temporary that
  // lives until the end of this statement, long enough for the string to copy it.
  std::string key(reinterpret_cast<const char*>(parsePublicKeyHex(publicHex)->data()), 32);
  EXPECT_TRUE(engine::verifySignature(text, signature, key));

  engine::ReleaseManifest manifest = engine::parseReleaseManifest(text);
  EXPECT_EQ(manifest.channel, "live");
  EXPECT_EQ(manifest.version, "1.4.0");
  EXPECT_EQ(manifest.stand, "Herbst");
  EXPECT_EQ(manifest.changeSet, 4711);
  EXPECT_EQ(manifest.minLauncherVersion, "1.2");
  EXPECT_EQ(manifest.keyId, "live-2026");
  // A UTC time in the form YYYY-MM-DDThh:mm:ssZ has 20 characters. The value comes from the clock,
  // so its length is all that can be fixed here.
  EXPECT_EQ(manifest.generatedUtc.size(), 20u);
  ASSERT_EQ(manifest.files.size(), 5u);
  // Paths are ordered by their bytes. "data/a.pak" comes before "data/deep/b.pak" because "a" is
  // below "d", and the name with the umlaut comes last because its first UTF-8 byte is above all
  // ASCII characters.
  const char* expectedOrder[] = {"bin/mirel", "data/a.pak", "data/deep/b.pak", "empty.txt",
                                 "Ünïcode name.txt"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(manifest.files[i].path, expectedOrder[i]);
  // Windows files carry no execute bit: a release made there marks none.
  EXPECT_EQ(manifest.files[0].executable, !kWindows);
  EXPECT_FALSE(manifest.files[1].executable);
  EXPECT_EQ(manifest.files[1].sha256, manifest.files[2].sha256);
  EXPECT_EQ(manifest.files[3].size, 0u);
  // Ties three things together for each entry: the hash in the manifest, the name of the object
  // and the bytes of the source file. An object stored under a wrong name or cut short would fail
  // here.
  for (const engine::ManifestFile& file : manifest.files) {
    SCOPED_TRACE(file.path);
    const fs::path sourceFile = source / platform::pathFromUtf8(file.path);
    EXPECT_EQ(readFile(channel / "objects" / file.sha256), readFile(sourceFile));
    EXPECT_EQ(engine::sha256File(sourceFile), file.sha256);
    EXPECT_EQ(test::notNormal(channel / "objects" / file.sha256), "");
  }
  // The text is the canonical form: sorted keys, two-space indentation, final line end.
  EXPECT_EQ(text, formatReleaseManifest(manifest));
  const std::string firstKey = kWindows ? "\"path\": \"bin/mirel\"," : "\"executable\": true,";
  // rfind with start position 0 can match at the very beginning only, so this is a prefix test. It
  // pins the key order and the indentation byte by byte, which matters because the signature
  // covers the text and not its meaning.
  EXPECT_EQ(text.rfind("{\n  \"changeSet\": 4711,\n  \"channel\": \"live\",\n  \"files\": [\n    "
                       "{\n      " +
                           firstKey,
                       0),
            0u);
  EXPECT_LT(text.find("\"keyId\""), text.find("\"minLauncherVersion\""));
  EXPECT_EQ(text.back(), '\n');
  for (const char* leftover : {"release.json.tmp", "release.json.sig.tmp"})
    EXPECT_FALSE(fs::exists(channel / leftover));
  // An object's name is its SHA-256 in 64 hex digits. A temporary file left in the folder would
  // show up by a name of another length.
  for (const fs::directory_entry& entry : fs::directory_iterator(channel / "objects")) {
    EXPECT_EQ(entry.path().filename().string().size(), 64u) << entry.path();
  }

  ChannelCheck check = verifyChannel(channel, *parsePublicKeyHex(publicHex));
  EXPECT_TRUE(check.ok()) << ::testing::PrintToString(check.problems);
  EXPECT_EQ(check.objects, 4u);
}

// Large files get a chunk index that a client accepts and whose chunks rebuild the file;
// chunks shared with the previous release are not written again; verify notices a damaged
// chunk; --no-chunks publishes as before.
TEST_F(PublisherTest, LargeFilesArePublishedWithChunksThatRebuildThem) {
  std::string publicHex = makeKey("studio.key");
  const PublicKey key = *parsePublicKeyHex(publicHex);
  fs::path source = root_ / "tree";
  std::string big;
  // A fixed start value makes the same bytes on every run, so the chunk borders and the counts
  // below can be repeated. The unsigned multiplication wraps modulo 2^64 by the rules of the
  // language, and the top byte of each state is used.
  uint64_t state = 12345;
  for (size_t i = 0; i < 1500 * 1024; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    big.push_back(static_cast<char>(state >> 56));
  }
  writeFile(source / "data" / "big.pak", big);
  // One byte below the threshold, so this file must be published whole. It is why the summary says
  // one chunked file and why its chunksSha256 stays empty.
  writeFile(source / "small.txt", std::string(kChunkedFileThreshold - 1, 's'));
  fs::path channel = root_ / "channel";
  ToolResult first = release(source, channel, "1.0.0");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("chunked 1 files"));

  engine::ReleaseManifest manifest =
      engine::parseReleaseManifest(readFile(channel / "release.json"));
  ASSERT_EQ(manifest.files.size(), 2u);
  EXPECT_EQ(manifest.files[1].chunksSha256, "") << "below the threshold";
  // The chunk index is an object like the others: the manifest names it by hash, and parsing it
  // needs the size of the whole file as well. Its entries name the chunks in file order, so
  // joining them must give the file back.
  const std::string indexBytes = readFile(channel / "objects" / manifest.files[0].chunksSha256);
  const engine::ChunkIndex index = engine::parseChunkIndex(indexBytes, big.size());
  std::string rebuilt;
  for (const engine::ChunkEntry& chunk : index.chunks) {
    rebuilt += readFile(channel / "objects" / engine::toHex(chunk.sha256.data(), 32));
  }
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of one and a half
  // megabytes each.
  EXPECT_TRUE(rebuilt == big);
  ChannelCheck check = verifyChannel(channel, key);
  EXPECT_TRUE(check.ok()) << ::testing::PrintToString(check.problems);
  EXPECT_EQ(check.chunkedFiles, 1u);

  // One byte changed in the middle: only the chunks around it, and the index, are new.
  big[big.size() / 2] ^= 1;
  writeFile(source / "data" / "big.pak", big);
  ToolResult second = release(source, channel, "1.1.0");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  // This part of the summary counts whole files: big.pak is new and small.txt is kept. Chunks and
  // indexes are counted separately in the next check, where 2 to 4 new objects mean one index and
  // one to three chunks.
  EXPECT_THAT(second.out, HasSubstr("2 objects (1 new)"));
  // Windows' regular expressions in the test library know no brackets.
  EXPECT_THAT(second.out, ::testing::AnyOf(HasSubstr("chunked 1 files: 2 new chunk and index"),
                                           HasSubstr("chunked 1 files: 3 new chunk and index"),
                                           HasSubstr("chunked 1 files: 4 new chunk and index")));

  manifest = engine::parseReleaseManifest(readFile(channel / "release.json"));
  const engine::ChunkIndex secondIndex = engine::parseChunkIndex(
      readFile(channel / "objects" / manifest.files[0].chunksSha256), big.size());
  // The changed byte lies in the middle of the file, so the last chunk is the same object in both
  // releases. Damaging it must therefore be reported twice, for the current release and then for
  // 1.0.0.
  const fs::path damaged =
      channel / "objects" / engine::toHex(secondIndex.chunks.back().sha256.data(), 32);
  std::string bytes = readFile(damaged);
  // Flipping one bit keeps the chunk's size, so nothing but its hash can give the damage away.
  bytes[0] ^= 1;
  writeFile(damaged, bytes);
  check = verifyChannel(channel, key);
  // The last chunk is shared with 1.0.0, which the history keeps.
  ASSERT_EQ(check.problems.size(), 2u);
  EXPECT_THAT(check.problems[0], HasSubstr("has other content than its index says"));
  EXPECT_THAT(
      check.problems[1],
      ::testing::EndsWith("has other content than its index says of release 1.0.0 (history)"));

  ToolResult plain = release(source, root_ / "plain", "1.0.0", {"--no-chunks"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_THAT(readFile(root_ / "plain" / "release.json"), Not(HasSubstr("\"chunks\"")));
  // Two files of different content give two objects. A chunk or an index written in spite of
  // --no-chunks would raise the count.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(root_ / "plain" / "objects"), fs::directory_iterator()),
      2);
}

// Covers two rules of the object store: unchanged content is not written again and old objects
// stay, but an object whose bytes no longer match its name does not count as present.
TEST_F(PublisherTest, NextReleaseWritesOnlyNewContentAndKeepsOldObjects) {
  std::string publicHex = makeKey("studio.key");
  fs::path source = root_ / "tree";
  for (int i = 0; i < 50; ++i)
    writeFile(source / ("f" + std::to_string(i)), "content " + std::to_string(i));
  fs::path channel = root_ / "channel";
  ASSERT_EQ(release(source, channel, "1.0").exitCode, 0);
  // Has to be taken before f7 is overwritten below. Afterwards the old content can be found only
  // through this hash.
  std::string oldHash = engine::sha256File(source / "f7");

  writeFile(source / "f7", "changed");
  ToolResult second = release(source, channel, "1.1");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("50 objects (1 new)"));
  EXPECT_TRUE(fs::exists(channel / "objects" / oldHash));
  EXPECT_EQ(engine::parseReleaseManifest(readFile(channel / "release.json")).version, "1.1");

  // A damaged object is replaced by the next release, whether its size still matches or not:
  // the content decides, for small files and for those copied in blocks.
  const std::string large(3 << 20, 'L');
  writeFile(source / "large.pak", large);
  ASSERT_EQ(release(source, channel, "1.2").exitCode, 0);
  const std::string smallHash = engine::sha256File(source / "f3");
  const std::string largeHash = engine::sha256File(source / "large.pak");
  // The large file's chunk index, an object stored beside the chunks.
  std::string indexHash;
  for (const engine::ManifestFile& file :
       engine::parseReleaseManifest(readFile(channel / "release.json")).files) {
    if (file.path == "large.pak") indexHash = file.chunksSha256;
  }
  // Stops the test if large.pak was not chunked. With an empty hash the path below would name the
  // objects folder itself instead of an index.
  ASSERT_FALSE(indexHash.empty());
  const std::string index = readFile(channel / "objects" / indexHash);
  // The first two rows damage the object of f3, the others that of large.pak and its index.
  // "content X" has the same 9 bytes of length as "content 3", so a size comparison would take it
  // for intact. The count of 51 is the fifty small files and large.pak. The index is no whole-file
  // object, so its row looks at the chunk part of the summary.
  const struct {
    const char* why;
    std::string hash;
    std::string damage;
    std::string content;
    const char* summary;  // what the next release reports as written again
  } rows[] = {
      {"small, same size", smallHash, "content X", "content 3", "51 objects (1 new)"},
      {"small, other size", smallHash, "short", "content 3", "51 objects (1 new)"},
      {"large, same size", largeHash, std::string(3 << 20, 'X'), large, "51 objects (1 new)"},
      {"chunk index, same size", indexHash, std::string(index.size(), 'X'), index,
       "1 new chunk and index objects"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    writeFile(channel / "objects" / row.hash, row.damage);
    ChannelCheck check = verifyChannel(channel, *parsePublicKeyHex(publicHex));
    // Exactly one problem can be expected in each round because the round before ended with a
    // channel that verified without problems. The rows damage the same channel one after another.
    ASSERT_EQ(check.problems.size(), 1u);
    // The same release again, to write the damaged object anew.
    ToolResult next = release(source, channel, "1.3", {"--reuse-version"});
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_THAT(next.out, HasSubstr(row.summary));
    EXPECT_TRUE(readFile(channel / "objects" / row.hash) == row.content);
    EXPECT_TRUE(verifyChannel(channel, *parsePublicKeyHex(publicHex)).problems.empty());
  }
}

// The updater's default cap on "release.json" holds a million files with 150-character paths
// as this tool writes them (executable, ten-digit sizes).
TEST(FormatReleaseManifest, DefaultManifestCapFitsAMillionFiles) {
  // Measures a sample of the tool's real output instead of calculating a size, so a change to the
  // manifest's layout is noticed here before a large release outgrows what the updater reads.
  engine::ReleaseManifest manifest;
  manifest.channel = "live";
  manifest.version = "1.0.0";
  constexpr size_t kSample = 1000;
  for (size_t i = 0; i < kSample; ++i) {
    engine::ManifestFile file;
    // 140 letters and a ten-digit number make 150 characters. Counting up from 1000000000 keeps
    // the number at ten digits for the whole sample and makes each path different.
    file.path = std::string(140, 'p') + std::to_string(1000000000 + i);
    file.sha256 = std::string(64, 'a');
    file.size = 9999999999;
    file.executable = true;
    manifest.files.push_back(std::move(file));
  }
  // Rounds up and spreads the fields around the file list over the sample, so the estimate errs on
  // the high side. A text of 400,250 bytes, for example, would give 400 + 1 = 401 bytes per file,
  // or 401,000,000 for a million files.
  const uint64_t perFile = formatReleaseManifest(manifest).size() / kSample + 1;
  EXPECT_LE(perFile * 1000000, engine::kDefaultMaxManifestBytes) << perFile << " bytes per file";
}

// The key file goes through the one write path: a link planted at "<key>.tmp" (or at the key
// itself, replaced with --force) is never written through.
TEST_F(PublisherTest, KeygenFollowsNoPlantedLink) {
  if (!test::canMakeSymlinks(root_)) GTEST_SKIP() << test::kNoSymlinksReason;
  const fs::path keyFile = root_ / "studio.key";
  writeFile(root_ / "victim", "precious");
  // The link occupies the temporary name before keygen runs. Opening that name for writing in the
  // ordinary way would put the secret key into the victim file.
  fs::create_symlink(root_ / "victim", root_ / "studio.key.tmp");
  ToolResult made = runTool({"keygen", "--secret-out", keyFile.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(readFile(root_ / "victim"), "precious");
  // The planted link is still there afterwards, so the tool neither wrote through it nor took the
  // name for itself. The key file must be a regular file and not that link under a new name.
  EXPECT_TRUE(fs::is_symlink(root_ / "studio.key.tmp"));
  EXPECT_FALSE(fs::is_symlink(keyFile));
  EXPECT_EQ(test::notOnlyTheUser(keyFile), "");

  // The second half puts the link at the key's own name. The key made above has to go first,
  // because a link cannot be created over an existing file.
  fs::remove(keyFile);
  fs::create_symlink(root_ / "victim", keyFile);
  ToolResult refused = runTool({"keygen", "--secret-out", keyFile.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("already exists"));
  ToolResult forced = runTool({"keygen", "--secret-out", keyFile.string(), "--force"});
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(readFile(root_ / "victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(keyFile)) << "the link was replaced, not followed";
  // An untouched victim alone would also be seen if nothing had been written. This shows that the
  // new key really is at the requested name.
  EXPECT_THAT(readFile(keyFile), HasSubstr("ed25519-secret-seed "));
}

// The expiry goes into the signed manifest in the one form clients read, and only after the
// release's creation.
TEST_F(PublisherTest, ReleaseCarriesAnExpiry) {
  makeKey("studio.key");
  fs::path source = root_ / "tree";
  writeFile(source / "a", "a");
  fs::path channel = root_ / "channel";
  // The expiry is compared with the time of creation, so the accepted one is far in the future and
  // the test does not depend on when it runs.
  ToolResult expiring = release(source, channel, "1.0", {"--expires-utc", "2999-01-01T00:00:00Z"});
  ASSERT_EQ(expiring.exitCode, 0) << expiring.err;
  EXPECT_EQ(engine::parseReleaseManifest(readFile(channel / "release.json")).expiresUtc,
            "2999-01-01T00:00:00Z");
  const std::string before = readFile(channel / "release.json");
  // The first value lacks the time of day and fails by its form. The second has the right form but
  // lies before the release's creation. Both must leave the published manifest as it was.
  for (const std::string refused : {"2999-01-01", "2000-01-01T00:00:00Z"}) {
    SCOPED_TRACE(refused);
    ToolResult result = release(source, channel, "1.1", {"--expires-utc", refused});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("expir"));
    EXPECT_EQ(readFile(channel / "release.json"), before);
  }
}

// Attaches two patches to one file. The hashes they start from are made up, which shows that a
// patch may start from content this channel never held. Each patch file is stored as an object
// under its own hash.
TEST_F(PublisherTest, PatchFilesAreAttached) {
  std::string publicHex = makeKey("studio.key");
  fs::path source = root_ / "tree";
  writeFile(source / "data" / "a.pak", "new");
  writeFile(root_ / "patches" / "a.p1", "patch one");
  writeFile(root_ / "patches" / "a.p2", "patch two");
  // Given in upper case on purpose: the manifest has to carry it in lower case, as the check for
  // 64 times "a" below shows.
  std::string from(64, 'A');
  ToolResult result = release(
      source, root_ / "channel", "2.0",
      {"--patch", "data/a.pak=" + from + ":" + (root_ / "patches" / "a.p1").string(), "--patch",
       "data/a.pak=" + std::string(64, 'b') + ":" + (root_ / "patches" / "a.p2").string() +
           ":patches/a.pak.p2"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  engine::ReleaseManifest manifest =
      engine::parseReleaseManifest(readFile(root_ / "channel" / "release.json"));
  ASSERT_EQ(manifest.files.size(), 1u);
  ASSERT_EQ(manifest.files[0].patches.size(), 2u);
  const engine::ManifestPatch& first = manifest.files[0].patches[0];
  EXPECT_EQ(first.fromSha256, std::string(64, 'a'));
  EXPECT_EQ(first.sha256, engine::sha256File(root_ / "patches" / "a.p1"));
  EXPECT_EQ(first.size, 9u);
  // Without a third part after the hash and the patch file the path stays empty. The second patch
  // names one, which is passed on into the manifest.
  EXPECT_EQ(first.path, "");
  EXPECT_EQ(manifest.files[0].patches[1].path, "patches/a.pak.p2");
  EXPECT_EQ(readFile(root_ / "channel" / "objects" / first.sha256), "patch one");
  EXPECT_TRUE(verifyChannel(root_ / "channel", *parsePublicKeyHex(publicHex)).ok());
}

// The text is PATH=HASH:FILE, with an optional :PATCH_PATH at the end. The colon is both the
// separator and part of a Windows drive, so the middle table fixes how the two are told apart.
TEST(ParsePatchOption, Table) {
  std::string hash(64, 'c');
  PatchOption plain = parsePatchOption("a/b.pak=" + hash + ":/tmp/p");
  EXPECT_EQ(plain.pathInRelease, "a/b.pak");
  EXPECT_EQ(plain.fromSha256, hash);
  EXPECT_EQ(plain.patchFile, "/tmp/p");
  EXPECT_EQ(plain.patchPath, "");
  PatchOption placed = parsePatchOption("a=" + hash + ":p.bin:patches/x");
  EXPECT_EQ(placed.patchFile, "p.bin");
  EXPECT_EQ(placed.patchPath, "patches/x");

  // Where paths have drives (Windows), a drive's colon is no separator.
  const bool drives = fs::path("C:").has_root_name();
  // In these rows a single letter and a colon are a drive when a slash or backslash follows at
  // once, as in "C:\" and "d:/". In "p:x/p.bin" a letter follows, so the colon separates file "p"
  // from patch path "x/p.bin", even where drives exist.
  const struct {
    const char* why;
    bool needsDrives;
    std::string file;  // PATCH_FILE[:PATCH_PATH]
    std::string patchFile;
    std::string patchPath;
  } withDrives[] = {
      {"a drive's colon is the file's", true, "C:\\patches\\p.bin", "C:\\patches\\p.bin", ""},
      {"also with forward slashes", true, "d:/patches/p.bin", "d:/patches/p.bin", ""},
      {"and a patch path after it", true, "C:\\patches\\p.bin:x/p.bin", "C:\\patches\\p.bin",
       "x/p.bin"},
      {"a one-letter file is no drive", false, "p:x/p.bin", "p", "x/p.bin"},
  };
  for (const auto& row : withDrives) {
    SCOPED_TRACE(row.why);
    if (row.needsDrives && !drives) continue;
    PatchOption parsed = parsePatchOption("a=" + hash + ":" + row.file);
    EXPECT_EQ(platform::pathToUtf8(parsed.patchFile), row.patchFile);
    EXPECT_EQ(parsed.patchPath, row.patchPath);
  }

  // Each text breaks one rule and keeps the rest intact. The last two guard the patch path: with
  // ".." or a leading slash it would point outside the folder it is meant to be relative to.
  const struct {
    const char* why;
    std::string text;
  } rejected[] = {
      {"no equals sign", "a" + hash + ":p"},
      {"no release path", "=" + hash + ":p"},
      {"short hash", "a=" + hash.substr(1) + ":p"},
      {"hash not hex", "a=" + std::string(63, 'c') + "x:p"},
      {"no patch file", "a=" + hash + ":"},
      {"patch path climbs out", "a=" + hash + ":p:../x"},
      {"patch path absolute", "a=" + hash + ":p.bin:/x"},
  };
  for (const auto& row : rejected) {
    SCOPED_TRACE(row.why);
    EXPECT_THROW(parsePatchOption(row.text), std::runtime_error);
  }
}

// Publishes 1.0 once and then tries releases that must fail against the same channel. After each
// one the manifest must still be that of 1.0, so clients keep seeing a complete release whatever
// went wrong.
TEST_F(PublisherTest, ReleaseFailuresLeaveTheChannelAlone) {
  makeKey("studio.key");
  fs::path source = root_ / "tree";
  writeFile(source / "a.txt", "a");
  fs::path channel = root_ / "channel";
  ASSERT_EQ(release(source, channel, "1.0").exitCode, 0);
  const std::string manifestBefore = readFile(channel / "release.json");

  // Rows whose entry this system cannot make are skipped with the reason.
  const bool links = test::canMakeSymlinks(root_);
  const char* const noLinks = links ? nullptr : test::kNoSymlinksReason;
  fs::path withLink = root_ / "with-link";
  writeFile(withLink / "a.txt", "a");
  // The target is relative and resolves to the regular file beside the link. The release must
  // still refuse it, so it has to look at the entry itself and not at what the link leads to.
  if (links) fs::create_symlink("a.txt", withLink / "link");
  // The listing's own types decide: a link to a folder is a link, not a folder to skip.
  fs::path withFolderLink = root_ / "with-folder-link";
  writeFile(withFolderLink / "a.txt", "a");
  // The target folder is created a few lines further down, and a link may be made before its
  // target. It must exist by the time the rows run, or this would test a dangling link instead.
  if (links) fs::create_directory_symlink(root_ / "only-folders", withFolderLink / "folder");
  fs::path withFifo = root_ / "with-fifo";
  writeFile(withFifo / "a.txt", "a");
  const char* const noFifo = test::makeFifo(withFifo / "pipe")
                                 ? nullptr
                                 : "Windows folders hold no FIFOs (docs/windows.md)";
  fs::path onlyFolders = root_ / "only-folders";
  fs::create_directories(onlyFolders / "a" / "b");
  // Windows reads a backslash as a separator and refuses control characters in names.
  const char* const noSuchName =
      "Windows names hold no backslash or control character (docs/windows.md)";
  fs::path withBackslash = root_ / "with-backslash";
  writeFile(withBackslash / "a\\b.txt", "a");
  // Where the backslash is a separator, the write above made a folder "a" instead of one oddly
  // named file. Looking at the names that are really there decides whether the row can be asked.
  const char* const noBackslash =
      test::namesIn(withBackslash) == std::vector<std::string>{"a\\b.txt"} ? nullptr : noSuchName;
  // The clients' rule for release paths, checked before anything is written.
  fs::path withRecord = root_ / "with-record";
  writeFile(withRecord / "installed.json", "{}");
  fs::path withPending = root_ / "with-pending";
  writeFile(withPending / "pending-replace.json", "{\"items\": []}");
  fs::path withStaging = root_ / "with-staging";
  writeFile(withStaging / "update-staging" / "x", "x");
  fs::path withAside = root_ / "with-aside";
  writeFile(withAside / "bin" / "game.krn-alt", "x");
  fs::path withLineBreak = root_ / "with-line-break";
  fs::create_directories(withLineBreak);
  // Opened directly and without a check, because a system may refuse this name. The listing below
  // finds out whether the file was made.
  std::ofstream(withLineBreak / "a\nstatus\tup-to-date") << "x";
  const char* const noLineBreak =
      test::namesIn(withLineBreak) == std::vector<std::string>{"a\nstatus\tup-to-date"}
          ? nullptr
          : noSuchName;

  // Exit code 2 stands for options that cannot be read, such as a change set of "12x" or an
  // unknown flag. Code 1 stands for input the release itself refuses, such as a missing source
  // folder or the version 2.99999999999. Scripts can tell the two apart, so a new row has to
  // choose the right one.
  const struct {
    const char* why;
    fs::path source;
    std::string version;
    std::vector<std::string> extra;
    int exitCode;
    const char* message;
    // The default lets rows that run everywhere leave this out. Rows that set it pass a null
    // pointer where the entry could be made.
    const char* skipped = nullptr;  // why this system cannot ask
  } rows[] = {
      {"missing source", root_ / "nothing", "2.0", {}, 1, "source folder not found"},
      {"symbolic link", withLink, "2.0", {}, 1, "symbolic links cannot be published", noLinks},
      {"link to a folder",
       withFolderLink,
       "2.0",
       {},
       1,
       "symbolic links cannot be published (a client gets files only): folder",
       noLinks},
      {"a named pipe", withFifo, "2.0", {}, 1, "not a regular file: pipe", noFifo},
      {"no files at all", onlyFolders, "2.0", {}, 1, "holds no files"},
      {"backslash in a name", withBackslash, "2.0", {}, 1, "backslash", noBackslash},
      {"the record of an installation",
       withRecord,
       "2.0",
       {},
       1,
       "unusable file name (it names a file the updater keeps for itself): installed.json"},
      {"the pending replacements",
       withPending,
       "2.0",
       {},
       1,
       "names a file the updater keeps for itself"},
      {"the staging folder",
       withStaging,
       "2.0",
       {},
       1,
       "names a file the updater keeps for itself"},
      {"an aside name", withAside, "2.0", {}, 1, "names a file the updater keeps for itself"},
      {"a line break in a name",
       withLineBreak,
       "2.0",
       {},
       1,
       "unusable file name (it contains a control character): a\\x0astatus\\x09up-to-date",
       noLineBreak},
      {"a patch path at the record",
       source,
       "2.0",
       {"--patch",
        "a.txt=" + std::string(64, 'a') + ":" + (source / "a.txt").string() + ":installed.json"},
       2,
       "PATCH_PATH must be a relative path inside the installation (it names a file the updater "
       "keeps for itself)"},
      {"over-long version component",
       source,
       "2.99999999999",
       {},
       1,
       "version component too large"},
      {"over-long minimum launcher version",
       source,
       "2.0",
       {"--min-launcher-version", "1.5000000000"},
       1,
       "unusable version"},
      {"patch for an unknown file",
       source,
       "2.0",
       {"--patch", "zz=" + std::string(64, 'a') + ":" + (source / "a.txt").string()},
       1,
       "not in the release"},
      {"missing patch file",
       source,
       "2.0",
       {"--patch", "a.txt=" + std::string(64, 'a') + ":" + (root_ / "nope").string()},
       1,
       "patch file not found"},
      {"malformed patch option", source, "2.0", {"--patch", "a.txt"}, 2, "--patch wants"},
      {"change set not a number", source, "2.0", {"--change-set", "12x"}, 2, "whole number"},
      {"unknown option", source, "2.0", {"--sign-twice"}, 2, "unknown option"},
      {"theme hash in upper case",
       source,
       "2.0",
       {"--theme-sha256", std::string(64, 'A')},
       1,
       "theme hash"},
      // Found while the objects are being flushed: reported once the flush has ended.
      {"a stand that is not UTF-8",
       source,
       "2.0",
       {"--stand", "\xff"},
       1,
       "a name or text is not valid UTF-8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    if (row.skipped) {
      // The skipped row is printed with its reason, so a passing run on such a system does not
      // look as if every case had been tried.
      std::cout << "row \"" << row.why << "\" skipped: " << row.skipped << "\n";
      continue;
    }
    ToolResult result = release(row.source, channel, row.version, row.extra);
    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_THAT(result.err, HasSubstr(row.message));
    EXPECT_EQ(readFile(channel / "release.json"), manifestBefore);
  }

  // A channel inside its own source would be listed as game content by the next release. The
  // refusal has to come before the output folder is created, otherwise the attempt itself would
  // change the source tree.
  ToolResult inside = release(source, source / "channel", "2.0");
  EXPECT_EQ(inside.exitCode, 1);
  EXPECT_THAT(inside.err, HasSubstr("must not lie inside the source folder"));
  EXPECT_FALSE(fs::exists(source / "channel"));

  // These two calls bypass release(), which always passes a key and a version. A key file that
  // does not exist is a failed run with code 1, while a missing --version is a wrong command line
  // with code 2.
  ToolResult missingKey =
      runTool({"release", "--source", source.string(), "--out", channel.string(), "--key",
               (root_ / "none.key").string(), "--channel", "live", "--version", "3"});
  EXPECT_EQ(missingKey.exitCode, 1);
  ToolResult missingVersion =
      runTool({"release", "--source", source.string(), "--out", channel.string(), "--key",
               (root_ / "studio.key").string(), "--channel", "live"});
  EXPECT_EQ(missingVersion.exitCode, 2);
  EXPECT_THAT(missingVersion.err, HasSubstr("--version is required"));
}

// Publishes one sound channel and gives each row its own damaged copy. The first row damages
// nothing: without it, a verify command that rejected everything would pass the other rows.
TEST_F(PublisherTest, VerifyFindsEveryKindOfDamage) {
  std::string publicHex = makeKey("studio.key");
  std::string otherHex = makeKey("other.key");
  fs::path source = root_ / "tree";
  writeFile(source / "a.txt", "alpha");
  writeFile(source / "b.txt", "bravo");
  fs::path pristine = root_ / "pristine";
  ASSERT_EQ(release(source, pristine, "1.0").exitCode, 0);
  std::string hashA = engine::sha256File(source / "a.txt");
  // A manifest changed and signed again with the studio's key: sound to the signature check.
  auto resign = [&](const fs::path& dir, const std::function<void(std::string&)>& change) {
    // The text that is written and the text that is signed must be the same string, or the
    // signature check would reject the manifest before the rule under test is reached.
    std::string text = readFile(dir / "release.json");
    change(text);
    writeFile(dir / "release.json", text);
    writeFile(dir / "release.json.sig", readSecretKeyFile(root_ / "studio.key").sign(text));
  };

  const struct {
    const char* why;
    std::function<void(const fs::path&)> damage;
    std::string key;
    // Null means that the channel is expected to verify. Otherwise this is a piece of the message,
    // which shows that the damage was recognised for what it is.
    const char* problem;
  } rows[] = {
      {"sound channel", [](const fs::path&) {}, publicHex, nullptr},
      {"another key", [](const fs::path&) {}, otherHex, "signature rejected"},
      {"one changed byte in the manifest",
       [](const fs::path& dir) {
         // Turns version "1.0" into "2.0". The manifest stays well formed, so nothing but the
         // signature can reveal the change.
         std::string text = readFile(dir / "release.json");
         text[text.find("1.0")] = '2';
         writeFile(dir / "release.json", text);
       },
       publicHex, "signature rejected"},
      {"a blank appended to the manifest",
       [](const fs::path& dir) {
         // A blank after the end changes nothing in the parsed manifest. It must be rejected all
         // the same, because the signature covers the exact bytes.
         writeFile(dir / "release.json", readFile(dir / "release.json") + " ");
       },
       publicHex, "signature rejected"},
      {"signature of 63 bytes",
       [](const fs::path& dir) {
         writeFile(dir / "release.json.sig", readFile(dir / "release.json.sig").substr(0, 63));
       },
       publicHex, "signature rejected"},
      {"signature missing", [](const fs::path& dir) { fs::remove(dir / "release.json.sig"); },
       publicHex, "cannot read"},
      {"manifest missing", [](const fs::path& dir) { fs::remove(dir / "release.json"); }, publicHex,
       "cannot read"},
      {"object missing", [&](const fs::path& dir) { fs::remove(dir / "objects" / hashA); },
       publicHex, "missing object"},
      {"object truncated", [&](const fs::path& dir) { writeFile(dir / "objects" / hashA, "alp"); },
       publicHex, "has 3 bytes"},
      {"object altered", [&](const fs::path& dir) { writeFile(dir / "objects" / hashA, "alphA"); },
       publicHex, "content hash"},
      {"a path listed twice through an alias",
       [&](const fs::path& dir) {
         // "b.txt" with its quotes is 7 characters long. Its replacement "./a.txt" means the same
         // file as the "a.txt" already listed, so the duplicate is found only if paths are
         // compared after they have been brought to one form.
         resign(dir,
                [](std::string& text) { text.replace(text.find("\"b.txt\""), 7, "\"./a.txt\""); });
       },
       publicHex, "manifest rejected: file path listed twice: \"a.txt\""},
      {"a signed path naming the record",
       [&](const fs::path& dir) {
         resign(dir, [](std::string& text) {
           text.replace(text.find("\"b.txt\""), 7, "\"installed.json\"");
         });
       },
       publicHex, "manifest rejected: file path names a file the updater keeps for itself"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::path channel = root_ / "damaged";
    // The copy below fails on files that already exist, and leftovers of the row before would mix
    // two kinds of damage.
    fs::remove_all(channel);
    fs::copy(pristine, channel, fs::copy_options::recursive);
    row.damage(channel);
    ToolResult result =
        runTool({"verify", "--channel-dir", channel.string(), "--public-key", row.key});
    if (!row.problem) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      // The 10 bytes are the 5 of "alpha" and the 5 of "bravo".
      EXPECT_THAT(result.out, HasSubstr("verified: 2 files, 2 objects, 10 bytes"));
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_THAT(result.err, HasSubstr(row.problem));
      EXPECT_THAT(result.err, HasSubstr("NOT sound"));
    }
  }
  // A key of 63 digits is a mistake on the command line and gives 2. A well-formed key that does
  // not match the signature gives 1, as in the row with the other key.
  ToolResult badKey =
      runTool({"verify", "--channel-dir", pristine.string(), "--public-key", publicHex.substr(1)});
  EXPECT_EQ(badKey.exitCode, 2);
}

// Writes an anchors file and checks it in two ways: byte by byte against the fixed layout, and
// through the engine's lookup. Two records share the update-live role, so the lookup also has to
// choose between them by status and time.
TEST_F(PublisherTest, AnchorsFileIsReadByTheEngine) {
  std::string rootHex = makeKey("root.key");
  std::string liveHex = makeKey("live.key");
  std::string testHex = makeKey("test.key");
  fs::path file = root_ / "anchors.krna";
  ToolResult result =
      runTool({"anchors", "--out", file.string(), "--root-key", (root_ / "root.key").string(),
               "--record", "update-live," + liveHex + ",2020-01-01T00:00:00Z,2040-01-01T00:00:00Z",
               "--record", "update-test," + testHex + ",0,4102444800,2,test key, 2026", "--record",
               "update-live," + testHex + ",0,4102444800,0"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("3 record(s)"));

  std::string bytes = readFile(file);
  // A header of 72 bytes is followed by records of 154 bytes, here 72 + 3 * 154 = 534. The header
  // holds the root key at 6 and the record count at 70, low byte first. In a record the role is at
  // 8, the label at 9, the key at 41 and the signature at 90.
  ASSERT_EQ(bytes.size(), 72u + 3 * 154u);
  auto hexAt = [&](size_t offset) {
    return engine::toHex(std::string_view(bytes).substr(offset, 32));
  };
  EXPECT_EQ(bytes.substr(0, 4), "KRNA");
  EXPECT_EQ(hexAt(6), rootHex);
  EXPECT_EQ(bytes[70], 3);
  EXPECT_EQ(bytes[71], 0);
  EXPECT_EQ(bytes[72 + 8], 4);
  EXPECT_EQ(hexAt(72 + 41), liveHex);
  // The second record starts at 72 + 154 = 226 and its label 9 bytes later. The label contains a
  // comma, so everything after the status belongs to it.
  EXPECT_EQ(bytes.substr(72 + 154 + 9, 14), "test key, 2026");

  std::optional<engine::AnchorKey> live =
      engine::findAnchorKey(file, engine::AnchorRole::UpdateLive, 1'800'000'000);
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(engine::toHex(std::string_view(reinterpret_cast<const char*>(live->data()), 32)),
            liveHex);
  // 2040-01-01 is 2208988800: the live record ends there, the revoked one never counts.
  EXPECT_FALSE(engine::findAnchorKey(file, engine::AnchorRole::UpdateLive, 2'208'988'801));
  // The end of the validity is inclusive: the key is found at its last second and no longer one
  // second later. At that later time the third record is still within its period, so its status 0
  // alone keeps it from being returned.
  EXPECT_TRUE(engine::findAnchorKey(file, engine::AnchorRole::UpdateLive, 2'208'988'800));
  std::optional<engine::AnchorKey> test =
      engine::findAnchorKey(file, engine::AnchorRole::UpdateTest, 1'800'000'000);
  ASSERT_TRUE(test.has_value());
  EXPECT_EQ(engine::toHex(std::string_view(reinterpret_cast<const char*>(test->data()), 32)),
            testHex);

  // Each record is signed by the root key over its first 90 bytes.
  ASSERT_GE(sodium_init(), 0);
  PublicKey root = *parsePublicKeyHex(rootHex);
  for (size_t record = 0; record < 3; ++record) {
    SCOPED_TRACE(record);
    // The records start at 72, 226 and 380. The signature follows the 90 bytes it covers, and the
    // library's check returns 0 when it matches.
    const auto* base = reinterpret_cast<const unsigned char*>(bytes.data()) + 72 + 154 * record;
    EXPECT_EQ(crypto_sign_verify_detached(base + 90, base, 90, root.data()), 0);
  }

  // Here the root is given by its public key alone, and the role and times are plain numbers; 4 is
  // the value found above for update-live. The file must still carry the root key, which is what
  // is read back.
  ToolResult publicOnly =
      runTool({"anchors", "--out", (root_ / "b.krna").string(), "--root-public-key", rootHex,
               "--record", "4," + liveHex + ",0,10"});
  ASSERT_EQ(publicOnly.exitCode, 0) << publicOnly.err;
  std::optional<engine::AnchorKey> rootRead = engine::readAnchorRoot(root_ / "b.krna");
  ASSERT_TRUE(rootRead.has_value());
  EXPECT_EQ(engine::toHex(std::string_view(reinterpret_cast<const char*>(rootRead->data()), 32)),
            rootHex);
}

TEST(ParseAnchorRecord, Table) {
  std::string key(64, 'a');
  AnchorRecord full =
      parseAnchorRecord("update-test," + key + ",-5,1970-01-02T00:00:01Z,2,label,with comma");
  // Times may be seconds, also negative ones, or UTC text. One day and one second after the epoch
  // is 86400 + 1 = 86401. The sixth field is the label and takes the rest of the text, commas
  // included.
  EXPECT_EQ(full.role, static_cast<uint8_t>(engine::AnchorRole::UpdateTest));
  EXPECT_EQ(full.validFrom, -5);
  EXPECT_EQ(full.validUntil, 86401);
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.label, "label,with comma");

  // Role and status are stored in one byte each, so 256 has to be refused and not cut down to 0.
  // The label has 32 bytes, so 33 characters are one too many. In the row with 30 February the end
  // date is valid, which leaves the start as the one thing wrong.
  const struct {
    const char* why;
    std::string text;
  } rejected[] = {
      {"too few fields", "update-live," + key + ",0"},
      {"unknown role name", "update-beta," + key + ",0,1"},
      {"role beyond a byte", "256," + key + ",0,1"},
      {"short key", "4," + key.substr(1) + ",0,1"},
      {"date without Z", "4," + key + ",2026-01-01T00:00:00,1"},
      {"impossible date", "4," + key + ",2026-02-30T00:00:00Z,2026-03-30T00:00:00Z"},
      {"ends before it begins", "4," + key + ",10,9"},
      {"status beyond a byte", "4," + key + ",0,1,256"},
      {"label over 32 bytes", "4," + key + ",0,1,1," + std::string(33, 'x')},
  };
  for (const auto& row : rejected) {
    SCOPED_TRACE(row.why);
    EXPECT_THROW(parseAnchorRecord(row.text), std::runtime_error);
  }
}

// Fixes the contract with scripts: help and version go to stdout with code 0, and a wrong command
// line explains itself on stderr with code 2. In the last row the record's key is malformed as
// well, yet the missing root is what has to be reported.
TEST(PublishCommandLine, UsageAndExitCodes) {
  const struct {
    const char* why;
    std::vector<std::string> arguments;
    int exitCode;
    const char* text;  // in stdout for 0, in stderr otherwise
  } rows[] = {
      {"no arguments", {}, 2, "Usage:"},
      {"help", {"help"}, 0, "mirel-publish release --source DIR"},
      {"--help", {"--help"}, 0, "Exit codes"},
      {"--version", {"--version"}, 0, "mirel-publish "},
      {"unknown command", {"sign"}, 2, "unknown command: sign"},
      {"option without value", {"keygen", "--secret-out"}, 2, "--secret-out needs a value"},
      {"option twice", {"verify", "--channel-dir", "a", "--channel-dir", "b"}, 2, "given twice"},
      {"stray argument", {"keygen", "file"}, 2, "unexpected argument"},
      {"flag with a value", {"keygen", "--secret-out", "x", "--force=yes"}, 2, "takes no value"},
      {"key file named twice",
       {"keygen", "--secret-out", "x", "--out", "y"},
       2,
       "give the key file once"},
      {"anchors without a root",
       {"anchors", "--out", "x", "--record", "update-live,00,0,1"},
       2,
       "exactly one of"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ToolResult result = runTool(row.arguments);
    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_THAT(row.exitCode == 0 ? result.out : result.err, HasSubstr(row.text));
  }
}

}  // namespace
}  // namespace mirel::publisher

namespace mirel::publisher {
namespace {

// Adds what each theme test starts from: a key, a channel that already holds release 1.0, and two
// small files that serve as pictures. Their content is plain text, so these tests also show that
// the tool does not insist on real image data.
class PublishThemeTest : public PublisherTest {
 protected:
  // The release needs studio.key, so the key is made first. A failed assertion in here keeps the
  // test body from running on a half-built channel.
  void SetUp() override {
    publicHex_ = makeKey("studio.key");
    writeFile(root_ / "tree" / "a.txt", "alpha");
    ASSERT_EQ(release(root_ / "tree", channel_, "1.0").exitCode, 0);
    // The extension is in upper case on purpose: the signed document has to say "png".
    writeFile(root_ / "logo.PNG", "LOGO");
    writeFile(root_ / "main.jpg", "MAIN");
  }

  ToolResult theme(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {
        "theme",           "--out", channel_.string(), "--key", (root_ / "studio.key").string(),
        "--theme-version", "5"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return runTool(arguments);
  }

  // Hides the fixture's verify with two parameters and fills in this test's channel and key.
  ToolResult verify() {
    return runTool({"verify", "--channel-dir", channel_.string(), "--public-key", publicHex_});
  }

  std::string publicHex_;
  // Can use root_ because members of the base class are initialised before those of the derived
  // class.
  fs::path channel_ = root_ / "channel";
};

TEST_F(PublishThemeTest, PicturesBecomeObjectsNamedInASignedDocument) {
  ToolResult published = theme({"--logo", (root_ / "logo.PNG").string(), "--background",
                                "main=" + (root_ / "main.jpg").string(), "--channel", "live"});
  ASSERT_EQ(published.exitCode, 0) << published.err;
  std::string logoHash = engine::sha256File(root_ / "logo.PNG");
  EXPECT_EQ(readFile(channel_ / "objects" / logoHash), "LOGO");
  std::string document = readFile(channel_ / "theme.json");
  EXPECT_NE(
      document.find("\"logo\": {\n    \"ext\": \"png\",\n    \"sha256\": \"" + logoHash + "\""),
      std::string::npos)
      << document;
  EXPECT_NE(document.find("\"ext\": \"jpg\""), std::string::npos);
  std::optional<PublicKey> key = parsePublicKeyHex(publicHex_);
  EXPECT_TRUE(engine::verifySignature(
      document, readFile(channel_ / "theme.json.sig"),
      std::string(reinterpret_cast<const char*>(key->data()), key->size())));

  ToolResult sound = verify();
  EXPECT_EQ(sound.exitCode, 0) << sound.err;
  EXPECT_NE(sound.out.find("theme 5 verified: 2 pictures"), std::string::npos) << sound.out;

  // Four bytes again, as in "LOGO", so the damage has to be found by content and not by size. The
  // expected message names the picture as well as the object.
  writeFile(channel_ / "objects" / logoHash, "LOGX");
  ToolResult damaged = verify();
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.err.find("theme logo: object " + logoHash + " has other content"),
            std::string::npos)
      << damaged.err;

  // The picture damaged above is still damaged at this point. The check therefore asks only that
  // the rejected signature is among what verify reports.
  writeFile(channel_ / "theme.json", document + " ");
  EXPECT_NE(verify().err.find("theme signature rejected"), std::string::npos);
}

TEST_F(PublishThemeTest, UnusableInputIsRefused) {
  writeFile(root_ / "noext", "X");
  // The extension has ten characters, two more than the eight allowed. The file "noext" covers the
  // other end of the range with none.
  writeFile(root_ / "long.extension9", "X");
  struct Case {
    const char* why;
    std::vector<std::string> arguments;
    int exitCode;
    const char* error;
  };
  // An option that is missing or names an unknown screen gives 2, a picture that cannot be used
  // gives 1.
  const Case cases[] = {
      {"no picture at all", {}, 2, "give --logo or --background"},
      {"an unknown screen",
       {"--background", "lobby=" + (root_ / "main.jpg").string()},
       2,
       "unknown screen"},
      {"a picture without extension",
       {"--logo", (root_ / "noext").string()},
       1,
       "extension of 1 to 8"},
      {"an extension too long for a launcher",
       {"--logo", (root_ / "long.extension9").string()},
       1,
       "extension of 1 to 8"},
      {"a missing picture", {"--logo", (root_ / "absent.png").string()}, 1, "picture not found"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    ToolResult result = theme(row.arguments);
    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_NE(result.err.find(row.error), std::string::npos) << result.err;
    // All cases share one channel in which SetUp published no theme, so a document found here
    // could only come from a call that should have been refused.
    EXPECT_FALSE(fs::exists(channel_ / "theme.json"));
  }
}

}  // namespace
}  // namespace mirel::publisher
