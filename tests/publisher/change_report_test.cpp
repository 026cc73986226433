// The change report and the dry run of `release`. What a player really fetches is held
// against the report end to end in tests/updater/change_report_e2e_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "engine/release/manifest.h"
#include "publisher/change_report.h"
#include "publisher_fixture.h"

namespace mirel::publisher {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Every entry below `root` with its content (files) and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keyed by path relative to `root`, so two snapshots of one folder compare with ==. A missing
  // folder gives an empty map.
  std::map<std::string, std::string> entries;
  if (!fs::exists(root)) return entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // The time is part of the state so that a file rewritten with the same bytes still shows as a
    // difference.
    std::string state =
        std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
    // Folders have no content to read, so their state is the time alone.
    if (entry.is_regular_file()) state += ":" + readFile(entry.path());
    entries[entry.path().lexically_relative(root).string()] = state;
  }
  return entries;
}

class ChangeReportTest : public PublisherTest {
 protected:
  // The sizes are what the reports below add up: v1 holds 4, 5 and 3 bytes; v2 keeps the 4,
  // changes the 5 to 7, drops the 3 and adds 9.
  void SetUp() override {
    makeKey("studio.key");
    writeFile(root_ / "v1" / "same.txt", "same");
    writeFile(root_ / "v1" / "changed.txt", "first");
    writeFile(root_ / "v1" / "old.txt", "old");
    writeFile(root_ / "v2" / "same.txt", "same");
    writeFile(root_ / "v2" / "changed.txt", "second!");
    writeFile(root_ / "v2" / "new" / "file.txt", "brand new");
  }

  // Parses all of the standard output, so with --json the tool may print nothing else there. A
  // failed run is recorded first, with its error text, before the parser sees the output.
  nlohmann::json jsonOf(const ToolResult& result) {
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return nlohmann::json::parse(result.out);
  }

  // Only the path is set here; no folder is made, which the first dry run relies on.
  fs::path channel_ = root_ / "channel";
};

TEST_F(ChangeReportTest, ADryRunChangesNothing) {
  // A missing channel folder is not made.
  ToolResult first = release(root_ / "v1", channel_, "1.0", {"--dry-run"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("dry run, nothing written: would publish live 1.0: 3 files"));
  EXPECT_THAT(
      first.out,
      HasSubstr(
          "change report: live 1.0, the channel's first release (dry run: nothing was written)"));
  // Must be checked before the real release below, which makes the folder.
  EXPECT_FALSE(fs::exists(channel_));

  ASSERT_EQ(release(root_ / "v1", channel_, "1.0").exitCode, 0);
  // A pair an interrupted publish left is mended by a real release only.
  writeFile(channel_ / "release.json.old", "left over");
  // Taken after the leftover file is planted, so a dry run that tidied it away would fail the
  // comparison.
  const auto before = snapshot(channel_);
  // The last option of each list names the row in the trace, so it has to differ between rows.
  for (std::vector<std::string> extra : {std::vector<std::string>{"--dry-run"},
                                         {"--dry-run", "--json"},
                                         {"--dry-run", "--no-chunks"}}) {
    SCOPED_TRACE(extra.back());
    ToolResult dry = release(root_ / "v2", channel_, "2.0", extra);
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(snapshot(channel_), before);
  }
  // It refuses what the release would refuse.
  ToolResult reused = release(root_ / "v2", channel_, "1.0", {"--dry-run"});
  // The version is already taken by the real release above; a dry run has to report that and fail
  // just as publishing would.
  EXPECT_EQ(reused.exitCode, 1);
  EXPECT_THAT(reused.err, HasSubstr("already has version 1.0"));
}

TEST_F(ChangeReportTest, TheReportNamesEachChangeAndWhatItCosts) {
  ASSERT_EQ(release(root_ / "v1", channel_, "1.0").exitCode, 0);
  ToolResult text = release(root_ / "v2", channel_, "2.0");
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // A changed file counts with its new size, 7, not the old 5. New objects are 9 + 7 = 16 bytes,
  // which is also what a player on 1.0 lacks. A new player needs the unchanged 4 bytes as well: 4
  // + 7 + 9 = 20 in three requests.
  for (const char* expected : {
           "change report: live 1.0 -> 2.0\n",
           "  added                 1                9\n",
           "  changed               1                7  (new contents)\n",
           "  removed               1                3\n",
           "  unchanged             1                4\n",
           "  new objects           2               16  (whole files and patches the channel did "
           "not hold)\n",
           "a player on 1.0 downloads 16 bytes in 2 requests\n",
           "a new player downloads 20 bytes in 3 requests\n",
       }) {
    EXPECT_THAT(text.out, HasSubstr(expected));
  }
  // A space followed by + matches one or more spaces, so these three checks hold whatever the
  // column widths. The two numbers are the file's size and the bytes to download; a removed file
  // costs 0.
  EXPECT_THAT(text.out, ::testing::ContainsRegex("  changed +7 +7  changed.txt +whole\n"));
  EXPECT_THAT(text.out, ::testing::ContainsRegex("  added +9 +9  new/file.txt +whole\n"));
  EXPECT_THAT(text.out, ::testing::ContainsRegex(
                            "  removed +3 +0  old.txt +removed by the player's update\n"));
  // Unchanged files appear in the totals only, not in the list of changes.
  EXPECT_THAT(text.out, Not(HasSubstr("same.txt")));

  // Objects the channel holds already are not new, even when this release brings them back.
  writeFile(root_ / "v3" / "old.txt", "old");
  writeFile(root_ / "v3" / "same.txt", "same");
  // Compared with 2.0, this release adds old.txt and lacks changed.txt and new/file.txt, hence two
  // removed. The object for old.txt is still in the channel from 1.0, so nothing new is stored,
  // yet a player on 2.0 does not have its 3 bytes.
  nlohmann::json back = jsonOf(release(root_ / "v3", channel_, "3.0", {"--json"}));
  EXPECT_EQ(back["newObjects"]["objects"], 0);
  EXPECT_EQ(back["previousPlayer"]["bytes"], 3) << "but a player on 2.0 fetches it again";
  EXPECT_EQ(back["files"]["removed"]["files"], 2);
}

// A patch file of an unchanged file is fetched once: the release that first carries it.
TEST_F(ChangeReportTest, PatchFilesCountWhereThePlayerFetchesThem) {
  ASSERT_EQ(release(root_ / "v1", channel_, "1.0").exitCode, 0);
  writeFile(root_ / "patch", "a patch of same.txt");
  const std::string sameSha = engine::sha256File(root_ / "v1" / "same.txt");
  // The argument has the form path=hash:patch file. The hash is that of same.txt, whose contents
  // are the same in all releases of this test.
  const std::string patch = "same.txt=" + sameSha + ":" + (root_ / "patch").string();
  const struct {
    const char* why;
    std::string version;
    uint64_t bytes;
  } rows[] = {
      {"first carried: fetched", "1.1", 19},
      {"carried before: kept", "1.2", 0},
  };
  // The order of the rows matters: 1.2 costs nothing only because 1.1, published just before it to
  // the same channel, already carried the patch.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    nlohmann::json report =
        jsonOf(release(root_ / "v1", channel_, row.version, {"--patch", patch, "--json"}));
    EXPECT_EQ(report["previousPlayer"]["bytes"], row.bytes);
    EXPECT_EQ(report["files"]["unchanged"]["files"], 3);
  }
}

// Builds the report by hand, without a channel, to test the formatting alone.
TEST(FormatChangeTable, LongListsEndWithACount) {
  ChangeReport report;
  report.channel = "live";
  report.version = "2";
  report.previousVersion = "1";
  for (const char* path : {"a", "b", "c"}) {
    report.changes.push_back({.kind = ChangeKind::Added,
                              .path = path,
                              .size = 1,
                              .download = {.bytes = 1, .requests = 1}});
  }
  // With a limit of 2 and three changes, a and b are listed and the last line counts 3 - 2 = 1
  // more.
  const std::string table = formatChangeTable(report, 2);
  EXPECT_THAT(table, ::testing::ContainsRegex("  added +1 +1  b +whole\n"));
  EXPECT_THAT(table, Not(::testing::ContainsRegex("  c ")));
  EXPECT_THAT(table, HasSubstr("  ... and 1 more (all of them with --json)\n"));
  // The limit belongs to the table; the JSON takes none and carries all three changes.
  EXPECT_EQ(nlohmann::json::parse(changeReportJson(report))["changes"].size(), 3u);
}

}  // namespace
}  // namespace mirel::publisher
