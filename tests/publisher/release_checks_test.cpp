// What `release` and `verify` tell a studio before players find out: a version used twice or
// going backwards, folders that no player gets, a release that expired or soon will.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/release/manifest.h"
#include "engine/release/utc_time.h"
#include "publisher/keys.h"
#include "publisher/verify_channel.h"
#include "publisher_fixture.h"

namespace mirel::publisher {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Within the clock's range (nanoseconds reach to 2262).
std::chrono::system_clock::time_point at(int year, unsigned month, unsigned day) {
  // Builds midnight UTC at the start of the day: sys_days counts whole days since the epoch and
  // converts without loss to the clock's finer time_point. at(2200, 6, 10) is thus exactly
  // 2200-06-10T00:00:00Z, the expiry tested below.
  return std::chrono::sys_days(std::chrono::year(year) / std::chrono::month(month) /
                               std::chrono::day(day));
}

// Each row publishes once over a fresh copy of a channel whose current release is 1.0, so the rows
// don't depend on their order. A refusal must also leave release.json byte for byte as it was.
TEST_F(PublisherTest, AVersionIsNotReusedNorGoesBackUnlessAsked) {
  makeKey("studio.key");
  // Used by the last row alone: the current manifest doesn't verify under this key, so its version
  // 1.0 sets no lower bound and 0.1 is accepted with a note.
  makeKey("other.key");
  writeFile(root_ / "tree" / "a.txt", "alpha");
  const fs::path pristine = root_ / "pristine";
  ASSERT_EQ(release(root_ / "tree", pristine, "1.0").exitCode, 0);

  // The message is looked for in stdout when exitCode is 0 and in stderr otherwise, so the note
  // about another key's release is expected in stdout beside a successful publish.
  const struct {
    const char* why;
    std::string version;
    std::vector<std::string> extra;
    int exitCode;
    const char* message;
  } rows[] = {
      {"the current version again",
       "1.0",
       {},
       1,
       "the channel's current release already has version 1.0"},
      {"the current version, replaced on purpose",
       "1.0",
       {"--reuse-version"},
       0,
       "published live 1.0"},
      {"a lower version",
       "0.9",
       {},
       1,
       "version 0.9 is older than the channel's current release 1.0"},
      {"a lower version, on purpose", "0.9", {"--allow-older-version"}, 0, "published live 0.9"},
      {"reusing does not allow going back", "0.9", {"--reuse-version"}, 1, "older than"},
      {"a higher version", "1.0.1", {}, 0, "published live 1.0.1"},
      {"the same number under another name is no reuse",
       "1.0-hotfix",
       {},
       0,
       "published live 1.0-hotfix"},
      {"another channel into the folder keeps no order",
       "0.1",
       {"--channel", "test"},
       0,
       "published test 0.1"},
      {"a release of another key is not compared",
       "0.1",
       {"--key", (root_ / "other.key").string()},
       0,
       "the channel's current release.json is not one this key signed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const fs::path channel = root_ / "channel";
    // Has to come before the copy: fs::copy without an overwrite option fails on files that
    // already exist. On the first row there is nothing to remove, which is no error.
    fs::remove_all(channel);
    fs::copy(pristine, channel, fs::copy_options::recursive);
    const std::string before = readFile(channel / "release.json");
    // The options given last win over the fixture's, so a row may name its channel and key.
    std::vector<std::string> arguments = {"release",  "--source",       (root_ / "tree").string(),
                                          "--out",    channel.string(), "--version",
                                          row.version};
    // Adds an option once, with the row's own value if it names one and the default otherwise. For
    // extra {"--channel", "test"} it adds --channel test, while --key falls back to studio.key. A
    // row that names either option must put the value right after it, because given + 1 is read
    // unchecked.
    auto option = [&](const std::string& name, const std::string& value) {
      auto given = std::find(row.extra.begin(), row.extra.end(), name);
      arguments.insert(arguments.end(), {name, given == row.extra.end() ? value : *(given + 1)});
    };
    option("--channel", "live");
    option("--key", (root_ / "studio.key").string());
    // Passes on the row's remaining switches. The rfind at position 0 is a prefix test, so a bare
    // value such as "test" is skipped, and --channel and --key were already added above. A row can
    // therefore give a value to these two options only.
    for (const std::string& flag : row.extra) {
      if (flag.rfind("--", 0) == 0 && flag != "--channel" && flag != "--key")
        arguments.push_back(flag);
    }
    ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
    EXPECT_THAT(row.exitCode == 0 ? result.out : result.err, HasSubstr(row.message));
    if (row.exitCode != 0) {
      // The comparison is with the text read before the run, so a refusal that came after the
      // manifest was rewritten would show up here.
      EXPECT_EQ(readFile(channel / "release.json"), before);
    }
  }
}

// Publishes a tree with three separate empty branches, then the same tree without them, to see the
// notice appear with the right names and then disappear.
TEST_F(PublisherTest, EmptyFoldersAreNamedAsDropped) {
  makeKey("studio.key");
  const fs::path source = root_ / "tree";
  writeFile(source / "d" / "file", "x");
  fs::create_directories(source / "a" / "b" / "c");
  // An empty folder inside one that is kept: only d/e is reported, as d itself reaches players
  // through its file.
  fs::create_directories(source / "d" / "e");
  fs::create_directories(source / "f");
  ToolResult result = release(source, root_ / "channel", "1.0");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Outermost only: "a" stands for the empty "a/b/c" below it, and "d" holds a file.
  EXPECT_THAT(result.out,
              HasSubstr("dropped 3 empty folder(s), a release holds files only: a d/e f\n"));

  // With the three branches gone only d/file is left. The second release needs a higher version,
  // as repeating 1.0 would be refused before the output could be judged.
  fs::remove_all(source / "a");
  fs::remove_all(source / "d" / "e");
  fs::remove_all(source / "f");
  result = release(source, root_ / "channel", "1.1");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, Not(HasSubstr("empty folder")));
}

// Passes `now` to verifyChannel, so the edges of the expiry can be tested to the second without
// waiting for the real clock.
TEST_F(PublisherTest, VerifyJudgesTheExpiry) {
  // makeKey returns the public key as hex. The result of parsing is dereferenced unchecked, so the
  // text has to parse.
  const PublicKey key = *parsePublicKeyHex(makeKey("studio.key"));
  writeFile(root_ / "tree" / "a.txt", "alpha");
  const fs::path channel = root_ / "channel";
  ASSERT_EQ(
      release(root_ / "tree", channel, "1.0", {"--expires-utc", "2200-06-10T00:00:00Z"}).exitCode,
      0);

  // A null problem or warning means that the list must be empty, not that it goes unchecked.
  const struct {
    const char* why;
    std::chrono::system_clock::time_point now;
    const char* problem;
    const char* warning;
  } rows[] = {
      {"long before", at(2200, 1, 1), nullptr, nullptr},
      {"within the week before", at(2200, 6, 5), nullptr,
       "the release expires at 2200-06-10T00:00:00Z"},
      {"at the moment itself a client still takes it", at(2200, 6, 10), nullptr, "expires at"},
      {"after it", at(2200, 6, 10) + std::chrono::seconds(1),
       "the release expired at 2200-06-10T00:00:00Z", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ChannelCheck check = verifyChannel(channel, key, {.now = row.now});
    EXPECT_EQ(check.expiresUtc, "2200-06-10T00:00:00Z");
    if (row.problem) {
      // ElementsAre with one matcher asks for exactly one entry, so a second, unrelated problem
      // fails the row too.
      EXPECT_THAT(check.problems, ::testing::ElementsAre(HasSubstr(row.problem)));
    } else {
      EXPECT_THAT(check.problems, ::testing::IsEmpty());
    }
    if (row.warning) {
      EXPECT_THAT(check.warnings, ::testing::ElementsAre(HasSubstr(row.warning)));
    } else {
      EXPECT_THAT(check.warnings, ::testing::IsEmpty());
    }
  }
  // Five days remain at this moment, more than the 24 hours given, so the warning that the default
  // period produced for the same `now` must be absent.
  const ChannelCheck shortWarning =
      verifyChannel(channel, key, {.now = at(2200, 6, 5), .expiryWarning = std::chrono::hours(24)});
  EXPECT_THAT(shortWarning.warnings, ::testing::IsEmpty());
}

// Through the command line, against the real clock: the warning passes, with the days it is
// given.
TEST_F(PublisherTest, VerifyWarnsOfASoonExpiringRelease) {
  const std::string publicHex = makeKey("studio.key");
  writeFile(root_ / "tree" / "a.txt", "alpha");
  const fs::path channel = root_ / "channel";
  // The same text serves as the option and as the expected output. Two days lie inside the default
  // warning period but outside the one day given to the second run.
  const std::string inTwoDays =
      engine::utcTimeText(std::chrono::system_clock::now() + std::chrono::hours(48));
  ASSERT_EQ(release(root_ / "tree", channel, "1.0", {"--expires-utc", inTwoDays}).exitCode, 0);
  ToolResult warned = verify(channel, publicHex);
  // A warning goes to stderr and leaves the exit code at 0; only a problem makes the check fail.
  EXPECT_EQ(warned.exitCode, 0) << warned.err;
  EXPECT_THAT(warned.err,
              HasSubstr("mirel-publish verify: warning: the release expires at " + inTwoDays));
  EXPECT_THAT(warned.out, HasSubstr("verified: 1 files, 1 objects, 5 bytes, expires " + inTwoDays));
  // Slightly less than 48 hours remain by now, still more than one day, so this run succeeds
  // without the warning.
  ToolResult quiet = runTool({"verify", "--channel-dir", channel.string(), "--public-key",
                              publicHex, "--expiry-warning-days", "1"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_THAT(quiet.err, Not(HasSubstr("warning")));
}

}  // namespace
}  // namespace mirel::publisher
