#include "engine/file_planning.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using test::writeText;

// The index counts from zero and the number in the name from one, so index 9 gives patch-10. The
// first dot is looked for in the whole path: in rel1.2/world.pak it lies in the folder, so the
// suffix goes to the very end although the name has an extension.
TEST(PatchFilePathTest, DefaultNames) {
  struct Row {
    const char* path;
    size_t index;
    const char* expected;
    const char* why;
  } rows[] = {
      {"data/world.pak", 0, "data/world.patch-1.pak", "extension kept after the number"},
      {"data/world.tar.gz", 1, "data/world.patch-2.tar.gz", "extension starts at the first dot"},
      {"rel1.2/world.pak", 0, "rel1.2/world.pak.patch-1", "first dot lies in the folder part"},
      {".hidden", 0, ".hidden.patch-1", "dot as the first character of the name"},
      {"README", 2, "README.patch-3", "no dot at all"},
      {"data\\world.pak", 0, "data\\world.patch-1.pak", "backslash separates folders too"},
      {"a/b\\.cfg", 9, "a/b\\.cfg.patch-10", "dot first in the name after a backslash"},
      {"world.", 0, "world.patch-1.", "trailing dot is the extension"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(patchFilePath(row.path, row.index), row.expected);
  }
}

// The second "a" replaces hash and size but keeps its place at index 0, so the order is that of
// first recording.
TEST(RecordInstalledTest, OverwritesInPlaceOrAppends) {
  InstalledState state;
  recordInstalled(state, "a", "1", 10);
  recordInstalled(state, "b", "2", 20);
  recordInstalled(state, "a", "3", 30);
  ASSERT_EQ(state.files.size(), 2u);
  EXPECT_EQ(state.files[0].path, "a");
  EXPECT_EQ(state.files[0].sha256, "3");
  EXPECT_EQ(state.files[0].size, 30u);
  EXPECT_EQ(state.files[1].path, "b");
}

// A refused job changes nothing: "a" keeps hash "1" from its first call. The last argument is the
// execute bit, false when left out, and paths are compared with their case.
TEST(EnqueueJobTest, FirstJobForAPathWins) {
  JobList jobs;
  EXPECT_TRUE(enqueueJob(jobs, "1", 10, "a"));
  EXPECT_TRUE(enqueueJob(jobs, "2", 20, "b", true));
  EXPECT_FALSE(enqueueJob(jobs, "3", 30, "a"));
  ASSERT_EQ(jobs.jobs.size(), 2u);
  EXPECT_EQ(jobs.jobs[0].sha256, "1");
  EXPECT_FALSE(jobs.jobs[0].executable);
  EXPECT_TRUE(jobs.jobs[1].executable);
  EXPECT_TRUE(jobs.contains("a"));
  EXPECT_FALSE(jobs.contains("A"));
}

// An installation with a few files on disk and the record of them.
class FilePlannerTest : public ::testing::Test {
 protected:
  // Placeholders, not real hashes. Without repair the planner compares just the recorded text, so
  // they serve as well; under repair no file content can match them.
  static constexpr const char* kBase = "base-hash";
  static constexpr const char* kOld = "old-hash";

  void onDisk(const std::string& path) { writeText(scratch_.path() / path, "x"); }
  // Appends without looking for an earlier entry, which lets a test build a record with
  // duplicates.
  void recorded(const std::string& path, const std::string& sha256) {
    old_.files.push_back({path, sha256, 0});
  }
  // One planner handles the whole list, and its results gather in fresh_ and jobs_ for the checks
  // that follow.
  void plan(const std::vector<ManifestFile>& files, bool repair = false) {
    FilePlanner planner(scratch_.path(), old_, repair, fresh_, jobs_);
    for (const ManifestFile& file : files) planner.plan(file);
  }
  // Gives each job as path=hash in queue order, so one comparison covers paths, hashes, order and
  // count.
  std::vector<std::string> queued() const {
    std::vector<std::string> paths;
    for (const UpdateJob& job : jobs_.jobs) paths.push_back(job.path + "=" + job.sha256);
    return paths;
  }
  std::vector<std::string> recordedNow() const {
    std::vector<std::string> paths;
    for (const InstalledFile& file : fresh_.files) paths.push_back(file.path + "=" + file.sha256);
    return paths;
  }

  ScratchFolder scratch_;
  InstalledState old_;
  InstalledState fresh_;
  JobList jobs_;
};

using Strings = std::vector<std::string>;

// Size and execute bit keep the defaults of ManifestFile; a test that needs them sets them
// afterwards.
ManifestFile file(std::string path, std::string sha256, std::vector<ManifestPatch> patches = {}) {
  ManifestFile result;
  result.path = std::move(path);
  result.sha256 = std::move(sha256);
  result.patches = std::move(patches);
  return result;
}

TEST_F(FilePlannerTest, MissingRecordQueuesTheFileWithItsExecuteBit) {
  ManifestFile game = file("bin/game", kBase);
  game.size = 5;
  game.executable = true;
  plan({game});
  EXPECT_EQ(queued(), Strings({"bin/game=base-hash"}));
  EXPECT_TRUE(jobs_.jobs[0].executable);
  EXPECT_EQ(jobs_.jobs[0].size, 5u);
  // The new record already holds the file when it is merely planned, before anything has been
  // fetched.
  EXPECT_EQ(fresh_.files[0].size, 5u);
}

TEST_F(FilePlannerTest, CurrentFileWithPatchesForItsHashOnly) {
  onDisk("data/world.pak");
  recorded("data/world.pak", kBase);
  plan({file("data/world.pak", kBase,
             {{kBase, "p0", 1, ""}, {kOld, "p1", 1, ""}, {kBase, "p2", 1, ""}})});
  EXPECT_EQ(queued(), Strings({"data/world.patch-1.pak=p0", "data/world.patch-3.pak=p2"}));
  EXPECT_EQ(recordedNow(), Strings({"data/world.pak=base-hash", "data/world.patch-1.pak=p0",
                                    "data/world.patch-3.pak=p2"}));
}

TEST_F(FilePlannerTest, CurrentFileAndCurrentPatchQueueNothing) {
  onDisk("data/world.pak");
  onDisk("data/fix.pak");
  recorded("data/world.pak", kBase);
  recorded("data/fix.pak", "p0");
  // A patch with a path of its own uses that instead of a default name, and is then checked
  // against record and disk like a file.
  plan({file("data/world.pak", kBase, {{kBase, "p0", 1, "data/fix.pak"}})});
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(recordedNow(), Strings({"data/world.pak=base-hash", "data/fix.pak=p0"}));
}

TEST_F(FilePlannerTest, ChangedBaseIsFetchedWholeWithoutPatches) {
  onDisk("data/world.pak");
  recorded("data/world.pak", kOld);
  // The recorded hash is old-hash, so the new base is fetched whole. The patch is for the old base
  // and appears in neither result.
  plan({file("data/world.pak", kBase, {{kOld, "p0", 1, ""}})});
  EXPECT_EQ(queued(), Strings({"data/world.pak=base-hash"}));
  EXPECT_EQ(recordedNow(), Strings({"data/world.pak=base-hash"}));
}

TEST_F(FilePlannerTest, RecordedButMissingBaseBringsItsFirstPatchUntested) {
  onDisk("data/world.patch-1.pak");  // current on its own, still fetched with the base
  recorded("data/world.pak", kBase);
  recorded("data/world.patch-1.pak", "p0");
  plan({file(
      "data/world.pak", kBase,
      {{kOld, "px", 1, ""}, {kBase, "p0", 1, "data/world.patch-1.pak"}, {kBase, "p2", 1, ""}})});
  EXPECT_EQ(queued(), Strings({"data/world.pak=base-hash", "data/world.patch-1.pak=p0"}));
  EXPECT_EQ(recordedNow(), Strings({"data/world.pak=base-hash", "data/world.patch-1.pak=p0"}));
}

TEST_F(FilePlannerTest, RepairTreatsADamagedBaseLikeAMissingOne) {
  writeText(scratch_.path() / "a.pak", "damaged");
  recorded("a.pak", kBase);
  // Repair hashes the content, which does not match base-hash. Unlike a base with a changed hash,
  // this one brings its first patch along.
  plan({file("a.pak", kBase, {{kBase, "p0", 1, ""}})}, true);
  EXPECT_EQ(queued(), Strings({"a.pak=base-hash", "a.patch-1.pak=p0"}));
}

TEST_F(FilePlannerTest, SharedPatchPathFirstJobWinsLastRecordStays) {
  onDisk("a.pak");
  onDisk("b.pak");
  recorded("a.pak", "ha");
  recorded("b.pak", "hb");
  plan({file("a.pak", "ha", {{"ha", "from-a", 1, "shared.pak"}}),
        file("b.pak", "hb", {{"hb", "from-b", 2, "shared.pak"}})});
  EXPECT_EQ(queued(), Strings({"shared.pak=from-a"}));
  // The second plan of shared.pak is refused by the queue, while the record overwrites its entry
  // in place, so it stays between the two bases.
  EXPECT_EQ(recordedNow(), Strings({"a.pak=ha", "shared.pak=from-b", "b.pak=hb"}));
  EXPECT_EQ(fresh_.files[1].size, 2u);
}

TEST_F(FilePlannerTest, DuplicateRecordsUseTheFirstEntry) {
  onDisk("a");
  recorded("a", kBase);
  recorded("a", kOld);
  // The second entry would make the file look outdated and queue it; an empty queue shows that the
  // first one decided.
  plan({file("a", kBase)});
  EXPECT_TRUE(queued().empty());
}

TEST_F(FilePlannerTest, OldFilesNotInTheReleaseDropOut) {
  onDisk("gone");
  recorded("gone", kOld);
  // The new record is built from the planned files alone, so an old entry disappears simply by not
  // being planned.
  plan({file("new", kBase)});
  EXPECT_EQ(recordedNow(), Strings({"new=base-hash"}));
  EXPECT_TRUE(fs::exists(scratch_.path() / "gone"));  // never deleted
}

}  // namespace
}  // namespace mirel::engine
