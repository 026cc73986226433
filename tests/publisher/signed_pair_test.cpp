// The manifest and its signature as one pair: a failed, interrupted or concurrent publish
// leaves the old pair or the new pair, never one manifest beside another's signature.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "publisher/channel_lock.h"
#include "publisher/keys.h"
#include "publisher/release.h"
#include "publisher/signed_pair.h"
#include "publisher/verify_channel.h"
#include "publisher_fixture.h"
#include "support/fault_file_system.h"

namespace mirel::publisher {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Publishes two releases with one key into one channel and keeps the text of both manifests and
// signatures. A test starts with the 1.0 pair in place and can then lay out any mixture of the
// two, as a crash or a failed write would leave it. Afterwards servedVersion() tells which release
// verifies, and leftovers() tells whether temporary or backup files were cleaned up.
class SignedPairTest : public PublisherTest {
 protected:
  void SetUp() override {
    publicHex_ = makeKey("studio.key");
    key_ = *parsePublicKeyHex(publicHex_);
    writeFile(root_ / "v1" / "a.txt", "alpha");
    writeFile(root_ / "v2" / "a.txt", "alpha, second");
    // Both releases' objects stay in the channel; their pairs are kept to build states from.
    ASSERT_EQ(release(root_ / "v1", channel_, "1.0").exitCode, 0);
    // Has to be read before the next release, which replaces both files.
    first_ = {readFile(channel_ / "release.json"), readFile(channel_ / "release.json.sig")};
    ASSERT_EQ(release(root_ / "v2", channel_, "2.0").exitCode, 0);
    second_ = {readFile(channel_ / "release.json"), readFile(channel_ / "release.json.sig")};
    // Goes back to 1.0 by writing the files directly. Publishing 2.0 in a test is then a step up
    // from the current version, and the objects of both releases are already in the channel.
    writePair(first_);
  }

  struct Pair {
    std::string manifest;
    std::string signature;
  };

  // Overwrites both files in place, without the lock or the publisher's renames, so it can set up
  // states without passing through the code under test.
  void writePair(const Pair& pair) {
    writeFile(channel_ / "release.json", pair.manifest);
    writeFile(channel_ / "release.json.sig", pair.signature);
  }

  // The version a client would accept from the channel as it stands; empty when none.
  std::string servedVersion() {
    // Runs the whole channel check rather than reading the version from the manifest, so a 2.0
    // manifest beside the 1.0 signature doesn't count as serving 2.0.
    ChannelCheck check = verifyChannel(channel_, key_);
    return check.ok() ? check.version : "";
  }

  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(channel_)) {
      std::string name = entry.path().filename().string();
      // These four names are what a finished publish may leave here. Other names, such as
      // release.json.new, release.json.old or release.json.sig.new, are reported.
      if (name != "objects" && name != "history" && name != "release.json" &&
          name != "release.json.sig") {
        names.push_back(name);
      }
    }
    return names;
  }

  // Describes the same release as second_, for a direct call to publishRelease, which lets a test
  // supply its own file system. The options keep only a pointer, so fileSystem must outlive them.
  ReleaseOptions secondRelease(platform::FileSystem& fileSystem) {
    ReleaseOptions options;
    options.source = root_ / "v2";
    options.out = channel_;
    options.channel = "live";
    options.version = "2.0";
    options.fileSystem = &fileSystem;
    return options;
  }

  std::string publicHex_;
  PublicKey key_{};
  // Initialized from root_ when the fixture is constructed, before SetUp runs, so the base class
  // must have set root_ by then.
  fs::path channel_ = root_ / "channel";
  Pair first_;
  Pair second_;
};

// Publishes through a file system that records renames and then reads their order. A reader sees a
// mismatched pair only between the two final renames, so both new files have to be ready before
// the first of them.
TEST_F(SignedPairTest, BothFilesAreWrittenBeforeEitherRenameAndTheSignatureLast) {
  test::FaultFileSystem fileSystem;
  publishRelease(secondRelease(fileSystem), readSecretKeyFile(root_ / "studio.key"));
  std::vector<std::string> renames = fileSystem.renames();
  const std::string manifestIn =
      (channel_ / "release.json.new").string() + " -> " + (channel_ / "release.json").string();
  const std::string signatureIn = (channel_ / "release.json.sig.new").string() + " -> " +
                                  (channel_ / "release.json.sig").string();
  auto manifestAt = std::find(renames.begin(), renames.end(), manifestIn);
  auto signatureAt = std::find(renames.begin(), renames.end(), signatureIn);
  // Stops the test when the manifest's rename is missing, because the lines below step on from
  // manifestAt and use it as the end of a range.
  ASSERT_NE(manifestAt, renames.end()) << ::testing::PrintToString(renames);
  // Asks for neighbouring positions, not just the right order: another rename between the two
  // would lengthen the time in which manifest and signature don't match.
  ASSERT_EQ(signatureAt, manifestAt + 1) << ::testing::PrintToString(renames);
  // Every rename before the manifest's brought a temporary to its ".new" name: both flushed.
  auto isSignatureTemporary = [&](const std::string& rename) {
    return rename.ends_with(" -> " + (channel_ / "release.json.sig.new").string());
  };
  // The search ends at manifestAt, so that is what find_if returns when nothing matches; comparing
  // with renames.end() would pass by mistake.
  EXPECT_NE(std::find_if(renames.begin(), manifestAt, isSignatureTemporary), manifestAt);
  EXPECT_EQ(servedVersion(), "2.0");
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

// Makes one step of the pair's write fail per row and expects an exception with a fitting message,
// the 1.0 pair intact and no temporary files.
TEST_F(SignedPairTest, AFailedWriteLeavesTheOldPair) {
  // Inside these lambdas `fs` is the parameter, the fault file system, and hides the namespace
  // alias of the same name.
  const struct {
    const char* why;
    std::function<void(test::FaultFileSystem&)> fault;
    const char* message;
  } rows[] = {
      {"the disk is full at the new manifest",
       [&](test::FaultFileSystem& fs) { fs.failWritesTo(channel_ / "release.json.new", 10); },
       "cannot write"},
      {"the disk is full at the new signature",
       [&](test::FaultFileSystem& fs) { fs.failWritesTo(channel_ / "release.json.sig.new", 10); },
       "cannot write"},
      {"the old manifest cannot be kept aside",
       [&](test::FaultFileSystem& fs) { fs.failCopiesTo(channel_ / "release.json.old"); },
       "cannot keep a copy"},
      {"the manifest cannot be replaced",
       [&](test::FaultFileSystem& fs) { fs.markInUse(channel_ / "release.json", false); },
       "cannot rename to"},
      {"the signature cannot be replaced after the manifest was",
       [&](test::FaultFileSystem& fs) { fs.markInUse(channel_ / "release.json.sig", false); },
       "the previous release.json was put back"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Each row starts from the 1.0 pair and a new fault file system, so neither a fault nor a
    // damaged channel carries over from the row before.
    writePair(first_);
    test::FaultFileSystem fileSystem;
    row.fault(fileSystem);
    try {
      publishRelease(secondRelease(fileSystem), readSecretKeyFile(root_ / "studio.key"));
      // Reached only if publishing didn't throw. It records the failure and goes on, so the state
      // of the channel is still checked below.
      ADD_FAILURE() << "published";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(row.message));
    }
    // In the last row the 2.0 manifest is already in place when the signature's rename fails, so
    // this also proves that the old text was brought back.
    EXPECT_EQ(readFile(channel_ / "release.json"), first_.manifest);
    EXPECT_EQ(servedVersion(), "1.0");
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
  }
}

// When not even the old manifest can go back, the waiting signature is kept so that the next
// verify (or release) completes the new pair.
TEST_F(SignedPairTest, AHalfPairThatCouldNotBeUndoneIsCompletedByTheNextVerify) {
  test::FaultFileSystem fileSystem;
  // Two faults are needed to get stuck: the first stops the signature's rename after the manifest
  // was replaced, the second stops release.json.old from being renamed back. That leaves the 2.0
  // manifest beside the 1.0 signature.
  fileSystem.markInUse(channel_ / "release.json.sig", false);
  fileSystem.failRenamesFrom(channel_ / "release.json.old");
  try {
    publishRelease(secondRelease(fileSystem), readSecretKeyFile(root_ / "studio.key"));
    ADD_FAILURE() << "published";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("do not match until the next `mirel-publish release` or "
                                        "`mirel-publish verify` repairs them"));
  }
  EXPECT_EQ(servedVersion(), "");

  // This run isn't given the fault file system, so the rename that failed before can now go
  // through and the kept signature completes 2.0.
  ToolResult verified = verify(channel_, publicHex_);
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_THAT(verified.out, HasSubstr("completed an interrupted publish"));
  EXPECT_THAT(verified.out, HasSubstr("channel live 2.0 verified"));
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

// What a kill at each step of the pair's write leaves, and what the next command makes of it.
TEST_F(SignedPairTest, WhatACrashLeftIsRepairedByVerifyAndByRelease) {
  // Each crashState runs on top of the complete 1.0 pair and writes or removes only what differs
  // from it.
  const struct {
    const char* why;
    std::function<void()> crashState;
    const char* note;          // printed by the repair; empty: nothing to say
    const char* versionAfter;  // what verify finds; empty: still not sound
  } rows[] = {
      {"killed while the new files were written",
       [&] {
         writeFile(channel_ / "release.json.old", first_.manifest);
         writeFile(channel_ / "release.json.new", second_.manifest);
       },
       "removed what an interrupted publish of release.json left", "1.0"},
      {"killed before either rename",
       [&] {
         // Both new files are complete, yet the pair in place still matches, so the repair
         // discards them and stays at 1.0 instead of moving on to 2.0.
         writeFile(channel_ / "release.json.old", first_.manifest);
         writeFile(channel_ / "release.json.new", second_.manifest);
         writeFile(channel_ / "release.json.sig.new", second_.signature);
       },
       "removed what an interrupted publish of release.json left", "1.0"},
      {"killed between the two renames",
       [&] {
         // The manifest is 2.0 and the signature in place is still that of 1.0. The waiting
         // signature fits the manifest, so the repair goes forward although release.json.old would
         // also allow going back.
         writeFile(channel_ / "release.json.old", first_.manifest);
         writeFile(channel_ / "release.json", second_.manifest);
         writeFile(channel_ / "release.json.sig.new", second_.signature);
       },
       "completed an interrupted publish", "2.0"},
      {"the first publish killed between the two renames",
       [&] {
         // A first publish has no earlier signature and no release.json.old, so going forward is
         // the only way to a matching pair.
         fs::remove(channel_ / "release.json.sig");
         writeFile(channel_ / "release.json", second_.manifest);
         writeFile(channel_ / "release.json.sig.new", second_.signature);
       },
       "completed an interrupted publish", "2.0"},
      {"killed after the signature's rename",
       [&] {
         // The new pair is complete and only the backup remains, so removing it is enough.
         writePair(second_);
         writeFile(channel_ / "release.json.old", first_.manifest);
       },
       "removed what an interrupted publish of release.json left", "2.0"},
      {"the waiting signature lost, the old manifest kept",
       [&] {
         // No signature for 2.0 is left, but the one in place still fits release.json.old, so the
         // old manifest goes back and 1.0 is served again.
         writeFile(channel_ / "release.json", second_.manifest);
         writeFile(channel_ / "release.json.old", first_.manifest);
       },
       "the previous release.json was put back", "1.0"},
      {"a waiting signature of another manifest is no repair",
       [&] {
         // The waiting signature belongs to 1.0 and the manifest is 2.0. Moving it into place
         // would give no matching pair, so verify has to go on rejecting the channel.
         writeFile(channel_ / "release.json", second_.manifest);
         writeFile(channel_ / "release.json.sig.new", first_.signature);
       },
       "", ""},
      {"nothing at hand to mend with",
       [&] { writeFile(channel_ / "release.json", second_.manifest); }, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    for (const char* command : {"verify", "release"}) {
      SCOPED_TRACE(command);
      // The state is built anew for each command, since the one before may have repaired it.
      // Leftovers go first because a state that can't be repaired may keep its files; then the 1.0
      // pair is restored, including a signature that a row removed, and only then is the crash
      // laid over it.
      for (const std::string& name : leftovers()) fs::remove(channel_ / name);
      writePair(first_);
      row.crashState();
      // 3.0 is higher than both 1.0 and 2.0, so the release passes the version check whichever
      // pair the repair settled on.
      ToolResult result = std::string(command) == "verify" ? verify(channel_, publicHex_)
                                                           : release(root_ / "v1", channel_, "3.0");
      EXPECT_THAT(result.out, HasSubstr(row.note));
      if (std::string(command) == "release") {
        // A release mends first and then replaces the pair whatever it found.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(servedVersion(), "3.0");
        EXPECT_THAT(leftovers(), ::testing::IsEmpty());
      } else if (*row.versionAfter) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(result.out,
                    HasSubstr(std::string("channel live ") + row.versionAfter + " verified"));
        EXPECT_THAT(leftovers(), ::testing::IsEmpty());
      } else {
        // Neither file at hand makes a matching pair, so verify must report the signature and fail
        // rather than choose a version.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.err, HasSubstr("signature rejected"));
      }
    }
  }
}

TEST_F(SignedPairTest, ASecondPublisherOnTheFolderIsRefused) {
  writeFile(root_ / "logo.png", "LOGO");
  // The test itself plays the other publisher: it holds the channel's lock in this variable until
  // the reset below, while the commands try to work on the same folder.
  std::optional<ChannelLock> other = ChannelLock::acquire(channel_);
  ToolResult released = release(root_ / "v2", channel_, "2.0");
  EXPECT_EQ(released.exitCode, 1);
  EXPECT_THAT(released.err, HasSubstr("another mirel-publish is working on the channel folder " +
                                      channel_.string()));
  EXPECT_EQ(servedVersion(), "1.0");
  // The theme command writes theme.json, not the release pair, but it respects the same lock and
  // must stop before creating its file.
  ToolResult themed =
      runTool({"theme", "--out", channel_.string(), "--key", (root_ / "studio.key").string(),
               "--theme-version", "1", "--logo", (root_ / "logo.png").string()});
  EXPECT_EQ(themed.exitCode, 1);
  EXPECT_THAT(themed.err, HasSubstr("another mirel-publish is working on the channel folder"));
  EXPECT_FALSE(fs::exists(channel_ / "theme.json"));
  // Reading is allowed meanwhile; a pair half-way is then the other's business.
  writeFile(channel_ / "release.json.old", first_.manifest);
  // With the lock free, verify would remove this backup. While another publisher holds it, the
  // file may belong to a publish in progress, so verify only reads, says so and still succeeds on
  // the matching 1.0 pair.
  ToolResult verified = verify(channel_, publicHex_);
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_THAT(verified.out, HasSubstr("checked as it stands, nothing repaired"));
  EXPECT_TRUE(fs::exists(channel_ / "release.json.old"));

  // Gives up the lock; the same release that was refused above must now succeed, which shows that
  // the lock alone stood in its way.
  other.reset();
  EXPECT_EQ(release(root_ / "v2", channel_, "2.0").exitCode, 0);
  EXPECT_EQ(servedVersion(), "2.0");
}

}  // namespace
}  // namespace mirel::publisher
