// Pruning a channel: what no kept release (nor one a player may still be updating to) names
// goes; everything else, verify's full check included, stays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/chunks/chunk_index.h"
#include "engine/hex.h"
#include "engine/release/manifest.h"
#include "engine/release/utc_time.h"
#include "platform/sha256.h"
#include "publisher/channel_lock.h"
#include "publisher/keys.h"
#include "publisher/prune.h"
#include "publisher/release.h"
#include "publisher/theme_publish.h"
#include "publisher/verify_channel.h"
#include "publisher_fixture.h"
#include "support/random_bytes.h"

namespace mirel::publisher {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using ::testing::HasSubstr;

// Gives the name a history entry must have for its content, so that a test can build an entry
// whose name is right and whose signature is not.
std::string sha256Of(std::string_view bytes) {
  platform::Sha256::Digest digest = platform::sha256(bytes);
  return engine::toHex(digest.data(), digest.size());
}

// Collects names only, one level deep. As a set it can be compared directly with the objects a
// test expects, whatever order the folder is listed in.
std::set<std::string> objectsIn(const fs::path& channel) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(channel / "objects")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Each test gets a channel of its own with four dated releases, a theme and two orphans. SetUp
// also records which objects each release names, so tests can work out what must survive without
// asking the pruning code.
class PruneTest : public PublisherTest {
 protected:
  void SetUp() override {
    publicHex_ = makeKey("studio.key");
    key_ = *parsePublicKeyHex(publicHex_);
    const SecretKey secret = readSecretKeyFile(root_ / "studio.key");
    std::string big = test::randomBytes(1 << 20, 5);
    // Four releases, the last an hour old; each has a file and chunks of its own.
    const hours ages[] = {hours(24 * 20), hours(24 * 10), hours(24 * 4), hours(1)};
    for (int number = 1; number <= 4; ++number) {
      const fs::path source = root_ / ("v" + std::to_string(number));
      writeFile(source / "shared.txt", "in every release");
      writeFile(source / "own.txt", "release " + std::to_string(number));
      // Puts 100 other bytes over the middle 100, so the size stays the same. `big` is carried
      // from round to round and changed at the same place, so the releases share the rest of the
      // file and its pruning must not remove chunks a later release still uses.
      big.replace(big.size() / 2, 100, test::randomBytes(100, 10 + static_cast<uint64_t>(number)));
      writeFile(source / "big.pak", big);
      ReleaseOptions options;
      options.source = source;
      options.out = channel_;
      options.channel = "live";
      options.version = std::to_string(number) + ".0";
      // Dates the release back. With the real time all four would be minutes old at most and no
      // grace time could tell them apart.
      options.generatedUtc = engine::utcTimeText(now_ - ages[number - 1]);
      publishRelease(options, secret);
      // Has to run within the loop: release.json describes the release just published and the next
      // round replaces it.
      releaseObjects_.push_back(
          objectsOf(engine::parseReleaseManifest(readFile(channel_ / "release.json"))));
    }
    writeFile(root_ / "logo.png", "LOGO");
    ThemeOptions theme;
    theme.out = channel_;
    theme.themeVersion = "1";
    theme.logo = root_ / "logo.png";
    publishTheme(theme, secret);
    // No release names the picture, only the theme does, so it shows whether pruning takes the
    // theme into account.
    themePicture_ = engine::sha256File(root_ / "logo.png");
    addOrphans();
  }

  // Objects no release names: one old, one that a publish may have just written. Again after
  // each copy of the folder, which does not keep the times.
  void addOrphans() {
    // 64 letters that are also hex digits, so the orphans have the same form of name as real
    // objects. This one is dated 30 days back; the other keeps the time of writing.
    writeFile(channel_ / "objects" / std::string(64, 'a'), "old orphan");
    fs::last_write_time(channel_ / "objects" / std::string(64, 'a'),
                        fs::file_time_type::clock::now() - hours(24 * 30));
    writeFile(channel_ / "objects" / std::string(64, 'b'), "fresh orphan");
  }

  // Gathers the file's own hash, the hash of its chunk index and the hash of each chunk in it. The
  // index is read from the channel, so the objects must still be there: call it before pruning.
  std::set<std::string> objectsOf(const engine::ReleaseManifest& manifest) {
    std::set<std::string> objects;
    for (const engine::ManifestFile& file : manifest.files) {
      objects.insert(file.sha256);
      // A file without a chunk index is stored only as a whole, so there is nothing more to add.
      if (file.chunksSha256.empty()) continue;
      objects.insert(file.chunksSha256);
      for (const engine::ChunkEntry& chunk :
           engine::parseChunkIndex(readFile(channel_ / "objects" / file.chunksSha256), file.size)
               .chunks) {
        objects.insert(engine::toHex(chunk.sha256.data(), 32));
      }
    }
    return objects;
  }

  std::string publicHex_;
  PublicKey key_{};
  fs::path channel_ = root_ / "channel";
  // Read once for each test and passed to each pruneChannel call as well, so ages and grace times
  // are exact differences and do not drift while the test runs.
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  std::vector<std::set<std::string>> releaseObjects_;  // of 1.0 to 4.0
  std::string themePicture_;
};

TEST_F(PruneTest, WhatNoReleaseThatStaysNamesGoes) {
  const fs::path pristine = root_ / "pristine";
  fs::copy(channel_, pristine, fs::copy_options::recursive);
  // With 72 hours of grace 3.0 stays, replaced 1 hour ago, while 2.0 goes, replaced 96 hours ago.
  // With 720 hours even 1.0 stays, replaced 240 hours ago.
  const struct {
    const char* why;
    size_t keep;
    hours grace;
    std::string fates;  // of 4.0 down to 1.0: K kept, G kept for the grace time, R removed
    bool oldOrphanGoes;
  } rows[] = {
      {"keeping all still clears an old orphan", 4, hours(72), "KKKK", true},
      {"only the current, no grace", 1, hours(0), "KRRR", true},
      {"3.0 was replaced an hour ago", 1, hours(72), "KGRR", true},
      {"a long grace keeps all, and orphans a release before 1.0 may have named", 1, hours(24 * 30),
       "KGGG", false},
      {"two kept, no grace", 2, hours(0), "KKRR", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Each row prunes for real, so the channel is rebuilt from the untouched copy first.
    fs::remove_all(channel_);
    fs::copy(pristine, channel_, fs::copy_options::recursive);
    addOrphans();
    const std::set<std::string> before = objectsIn(channel_);
    // The dry run comes first, on the same folder, so that its numbers can be held against those
    // of the real run that follows.
    PruneSummary dry = pruneChannel(
        {.channelDir = channel_, .keep = row.keep, .grace = row.grace, .dryRun = true, .now = now_},
        key_);
    EXPECT_EQ(objectsIn(channel_), before) << "a dry run removes nothing";
    PruneSummary pruned = pruneChannel(
        {.channelDir = channel_, .keep = row.keep, .grace = row.grace, .now = now_}, key_);
    EXPECT_EQ(dry.objectsRemoved, pruned.objectsRemoved);
    EXPECT_EQ(dry.bytesRemoved, pruned.bytesRemoved);

    std::string fates;
    for (const PrunedRelease& release : pruned.releases) {
      // The releases come newest first, so the letters read from 4.0 down to 1.0, as in the table.
      fates += release.fate == ReleaseFate::Kept      ? 'K'
               : release.fate == ReleaseFate::InGrace ? 'G'
                                                      : 'R';
    }
    EXPECT_EQ(fates, row.fates);
    // The theme's picture and the fresh orphan stay in each row, whatever happens to the releases.
    std::set<std::string> needed = {themePicture_, std::string(64, 'b')};
    for (size_t i = 0; i < 4; ++i) {
      // `fates` runs from newest to oldest and releaseObjects_ from oldest to newest, hence the
      // mirrored index. For "KGRR", i = 2 is release 3.0 and reads letter 1, G, so its objects are
      // needed.
      if (row.fates[3 - i] != 'R')
        needed.insert(releaseObjects_[i].begin(), releaseObjects_[i].end());
    }
    if (!row.oldOrphanGoes) needed.insert(std::string(64, 'a'));
    EXPECT_EQ(objectsIn(channel_), needed);
    // `needed` is a set, so an object several releases share, such as that of shared.txt, counts
    // once.
    EXPECT_EQ(pruned.objectsRemoved, before.size() - needed.size());

    // What stays is whole: the current release, the history verify finds, the theme.
    ChannelCheck check = verifyChannel(channel_, key_);
    EXPECT_TRUE(check.ok()) << ::testing::PrintToString(check.problems);
    // The current release is one of the K but is not part of the history, hence the 1 taken off:
    // "KGRR" leaves 1 + 1 - 1 = 1 earlier release.
    EXPECT_EQ(check.historyReleases,
              static_cast<size_t>(std::count(row.fates.begin(), row.fates.end(), 'K') +
                                  std::count(row.fates.begin(), row.fates.end(), 'G') - 1));
  }
}

TEST_F(PruneTest, TheGraceEndsAtTheReplacementPlusTheGrace) {
  PruneSummary pruned = pruneChannel(
      {.channelDir = channel_, .keep = 1, .grace = hours(72), .dryRun = true, .now = now_}, key_);
  ASSERT_EQ(pruned.releases.size(), 4u);
  EXPECT_EQ(pruned.releases[0].replacedUtc, "");
  EXPECT_EQ(pruned.releases[1].replacedUtc, pruned.releases[0].generatedUtc);
  // 3.0 was replaced when 4.0 was published, an hour before now_, so its grace ends 71 hours after
  // now_. The current release has no replacement time at all.
  EXPECT_EQ(pruned.releases[1].graceEndsUtc, engine::utcTimeText(now_ - hours(1) + hours(72)));
}

TEST_F(PruneTest, NothingGoesWhileTheHistoryCannotBeTrusted) {
  const std::set<std::string> before = objectsIn(channel_);
  fs::path entry;
  for (const fs::directory_entry& file : fs::directory_iterator(channel_ / "history")) {
    // Any entry will do, so it does not matter which one the listing gives last.
    if (file.path().extension() == ".json") entry = file.path();
  }
  // The lambdas hold `entry` by reference and run later, after the channel has been copied back.
  // The path still fits, because the copy restores the same names in the same place.
  const struct {
    const char* why;
    std::function<void()> damage;
    const char* message;
  } rows[] = {
      {"an entry changed", [&] { writeFile(entry, readFile(entry) + " "); },
       "has another content than its name says"},
      {"an entry under its new content's name without this key's signature",
       [&] {
         // The new name matches the new content, so the entry passes the check of the name and
         // only the signature can stop it. The signature has the usual 64 bytes, so its content is
         // what gets rejected, not its length.
         const std::string text = readFile(entry) + " ";
         const fs::path renamed = channel_ / "history" / (sha256Of(text) + ".json");
         writeFile(renamed, text);
         // Appending to a temporary copy leaves `renamed` itself unchanged.
         writeFile(fs::path(renamed) += ".sig", std::string(64, 'x'));
       },
       "signature rejected"},
      {"a signature missing", [&] { fs::remove(fs::path(entry) += ".sig"); }, "cannot be read"},
  };
  const fs::path pristine = root_ / "pristine";
  fs::copy(channel_, pristine, fs::copy_options::recursive);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(channel_);
    fs::copy(pristine, channel_, fs::copy_options::recursive);
    row.damage();
    try {
      // Keeping one release with no grace removes the most, so if the damage went unnoticed,
      // objects would surely be missing afterwards.
      pruneChannel({.channelDir = channel_, .keep = 1, .grace = hours(0), .now = now_}, key_);
      ADD_FAILURE() << "pruned";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(row.message));
      EXPECT_THAT(error.what(), HasSubstr("nothing was removed"));
    }
    // Checked after the exception too: the history must be verified in full before the first
    // object is deleted.
    EXPECT_EQ(objectsIn(channel_), before);
  }
}

TEST_F(PruneTest, TheCommandLine) {
  // Holds the channel's lock as a second publisher would, until reset() below gives it up.
  std::optional<ChannelLock> other = ChannelLock::acquire(channel_);
  ToolResult busy = runTool(
      {"prune", "--channel-dir", channel_.string(), "--public-key", publicHex_, "--keep", "1"});
  EXPECT_EQ(busy.exitCode, 1);
  EXPECT_THAT(busy.err, HasSubstr("another mirel-publish is working on the channel folder"));
  // Without this the later runs would meet the same refusal.
  other.reset();

  ToolResult none = runTool(
      {"prune", "--channel-dir", channel_.string(), "--public-key", publicHex_, "--keep", "0"});
  // Wrong arguments end with 2, while a refused operation such as the busy channel above ends with
  // 1.
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_THAT(none.err, HasSubstr("--keep must be at least 1"));

  // Two releases kept and no grace: 4.0 and 3.0 stay, 2.0 and 1.0 are to go.
  ToolResult dry = runTool({"prune", "--channel-dir", channel_.string(), "--public-key", publicHex_,
                            "--keep", "2", "--grace", "0", "--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  // Dots for the times: Windows' regular expressions in the test library know no brackets.
  EXPECT_THAT(dry.out,
              ::testing::ContainsRegex("  4.0  published ....-..-..T..:..:..Z  current  kept\n"));
  EXPECT_THAT(dry.out, ::testing::ContainsRegex("  2.0  published ....-..-..T..:..:..Z  replaced "
                                                "....-..-..T..:..:..Z  removed\n"));
  EXPECT_THAT(dry.out, HasSubstr("dry run, nothing removed: would remove "));
  ToolResult real = runTool({"prune", "--channel-dir", channel_.string(), "--public-key",
                             publicHex_, "--keep", "2", "--grace", "0"});
  ASSERT_EQ(real.exitCode, 0) << real.err;
  // The two entries are those of 2.0 and 1.0, which the dry run had left in place. 3.0 remains as
  // the one earlier release that verify reports below.
  EXPECT_THAT(real.out, HasSubstr("and 2 history entries;"));
  EXPECT_EQ(verify(channel_, publicHex_).exitCode, 0);
  EXPECT_THAT(verify(channel_, publicHex_).out,
              HasSubstr("history: 1 earlier release(s) verified with it"));
}

}  // namespace
}  // namespace mirel::publisher
