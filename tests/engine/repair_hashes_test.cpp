#include "engine/repair_hashes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch_folder.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

TEST(RepairHashes, CandidatesAreTheFilesThePlannerWillHash) {
  ReleaseManifest manifest;
  manifest.files = {
      {"a.pak",
       "aa",
       1,
       {{"aa", "p1", 1, ""}, {"zz", "p2", 1, ""}, {"aa", "p3", 1, "extra/x.patch"}},
       false},
      {"b.pak", "bb", 1, {}, false},
      {"c.pak", "cc", 1, {}, false},
      {"a.pak", "aa", 1, {}, false},  // the same path again is hashed once
  };
  InstalledState old;
  old.files = {{"a.pak", "aa", 0},
               {"a.patch-1.pak", "p1", 0},   // current patch of a current base
               {"a.patch-2.pak", "p2", 0},   // patch for another base content: never asked for
               {"extra/x.patch", "old", 0},  // recorded with another hash: not current anyway
               {"b.pak", "old", 0}};         // base with another hash: fetched whole, not hashed
  const fs::path dir = "/games/v";
  EXPECT_EQ(repairCandidates(dir, manifest, old),
            (std::vector<fs::path>{dir / "a.pak", dir / "a.patch-1.pak"}));
}

TEST(RepairHashes, ComputedHashesMatchAndFailuresComeBackWhenAsked) {
  test::ScratchFolder temp("repair-hashes");
  std::vector<fs::path> paths;
  for (size_t i = 0; i < 20; ++i) {
    paths.push_back(temp.path() / ("f" + std::to_string(i)));
    writeFile(paths.back(), std::string(1000 + i, static_cast<char>('a' + i)));
  }
  fs::create_directories(temp.path() / "folder");
  paths.push_back(temp.path() / "folder");   // exists but cannot be hashed
  paths.push_back(temp.path() / "missing");  // the planner never asks for it

  std::atomic<bool> cancel{false};
  PrecomputedHashes hashes;
  hashes.compute(paths, 4, cancel);
  EXPECT_EQ(hashes.size(), 21u);
  const FileHasher hasher = hashes.hasher();
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(hasher(paths[i]), sha256File(paths[i]));
  EXPECT_THROW(hasher(temp.path() / "folder"), std::runtime_error);

  writeFile(temp.path() / "later", "x");  // not computed: hashed on demand
  EXPECT_EQ(hasher(temp.path() / "later"), sha256File(temp.path() / "later"));
}

TEST(RepairHashes, CancelStopsTheHashing) {
  test::ScratchFolder temp("repair-hashes-cancel");
  std::vector<fs::path> paths;
  for (int i = 0; i < 50; ++i) {
    paths.push_back(temp.path() / ("f" + std::to_string(i)));
    writeFile(paths.back(), "content");
  }
  std::atomic<bool> cancel{true};
  PrecomputedHashes hashes;
  hashes.compute(paths, 4, cancel);
  EXPECT_EQ(hashes.size(), 0u);
}

}  // namespace
}  // namespace mirel::engine
