/*
 * Checks that a TreeMover moves files and whole folders between two trees by relative path and
 * never replaces what is at the target. Most tests build the trees in a scratch folder, open a
 * mover on them and compare the returned error codes with what is on disk afterwards, since a
 * refused move must leave the files in place. sourceType() is held against
 * std::filesystem::status, and the number of open descriptors is bounded. The last test covers
 * which file systems offer a mover at all.
 */
#include "platform/tree_mover.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <iostream>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/scratch_folder.h"

namespace mirel::platform {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::ScratchFolder;
using test::writeText;

// Each test gets its own scratch folder with two roots in it. Neither root is made here, so a test
// creates what it needs.
class TreeMoverTest : public ::testing::Test {
 protected:
  fs::path from() const { return scratch_ / "from"; }
  fs::path to() const { return scratch_ / "to"; }
  // Each call opens a new mover; a test that makes several moves through one mover has to hold on
  // to it.
  std::unique_ptr<TreeMover> mover() const { return openFolderTreeMover(from(), to()); }

  ScratchFolder scratch_{"tree-mover"};
};

TEST_F(TreeMoverTest, MovesNewFilesCreatingTheFoldersTheyNeed) {
  writeText(from() / "top.txt", "top");
  writeText(from() / "a/b/c/deep.bin", "deep");
  writeText(from() / "a/b/c/second.bin", "second");
  writeText(from() / "whole/x/one", "one");  // a folder moves with what it holds
  writeText(from() / "whole/x/y/two", "two");
  fs::create_directories(to());
  const std::unique_ptr<TreeMover> moving = mover();
  // second.bin goes to the folder that the move of deep.bin has just made, so an existing target
  // folder must not be an error.
  for (const char* path : {"top.txt", "a/b/c/deep.bin", "a/b/c/second.bin", "whole/x"}) {
    SCOPED_TRACE(path);
    // An error code converts to false when it is empty, so this expects success.
    EXPECT_FALSE(moving->moveToFreeName(path));
    EXPECT_FALSE(fs::exists(from() / path));
  }
  EXPECT_EQ(readText(to() / "top.txt"), "top");
  EXPECT_EQ(readText(to() / "a/b/c/deep.bin"), "deep");
  EXPECT_EQ(readText(to() / "a/b/c/second.bin"), "second");
  EXPECT_EQ(readText(to() / "whole/x/one"), "one");
  EXPECT_EQ(readText(to() / "whole/x/y/two"), "two");
}

TEST_F(TreeMoverTest, TakenNameIsLeftAloneForTheCaller) {
  struct Case {
    const char* why;
    void (*occupy)(const fs::path& target);
    bool needsLink = false;
  };
  const Case cases[] = {
      {"a file", [](const fs::path& target) { writeText(target, "old"); }},
      {"a folder", [](const fs::path& target) { fs::create_directories(target / "inside"); }},
      {"a link to nowhere",
       [](const fs::path& target) {
         // create_symlink makes no parent folders, so to/d has to be there first.
         fs::create_directories(target.parent_path());
         // A check that follows links would find nothing here and take the name for free.
         fs::create_symlink("nowhere", target);
       },
       true},
  };
  const bool links = mirel::test::canMakeSymlinks(scratch_.path());
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    if (row.needsLink && !links) {
      std::cerr << "skipped row \"" << row.why << "\": " << mirel::test::kNoSymlinksReason << "\n";
      continue;
    }
    // All rows use d/f, so both trees are emptied first; remove_all on a tree that is not there
    // yet is no error.
    fs::remove_all(from());
    fs::remove_all(to());
    writeText(from() / "d/f", "new");
    row.occupy(to() / "d/f");
    EXPECT_EQ(mover()->moveToFreeName("d/f"), std::errc::file_exists);
    EXPECT_EQ(readText(from() / "d/f"), "new");
    // symlink_status looks at the link itself; following the dangling link would report that
    // nothing is there.
    EXPECT_TRUE(fs::exists(fs::symlink_status(to() / "d/f")));
  }
}

TEST_F(TreeMoverTest, MovesThatCannotBeMadeChangeNothing) {
  struct Case {
    const char* why;
    const char* path;
    bool normalForm;  // otherwise refused as invalid_argument, so the caller goes by path
  };
  writeText(from() / "d/f", "new");
  writeText(from() / "blocked/f", "new");
  writeText(to() / "blocked", "a file where the folder belongs");
  const Case cases[] = {
      {"no source file", "d/missing", true},
      {"no source folder", "nowhere/f", true},
      {"a file in the way of the target folder", "blocked/f", true},
      {"a parent folder part", "d/..", false},
      {"an absolute path", "/etc/hostname", false},
      {"an empty part", "d//f", false},
      {"a current-folder part", "./d/f", false},
      {"no file name", "d/", false},
      {"nothing", "", false},
  };
  const std::unique_ptr<TreeMover> moving = mover();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    const std::error_code error = moving->moveToFreeName(row.path);
    EXPECT_TRUE(error);
    // file_exists is kept for a taken target name. For blocked/f a file is in the way too, but of
    // the parent folder, so the error must be another one.
    EXPECT_NE(error, std::errc::file_exists);
    // invalid_argument must come for the rows not in normal form and for no others: "d//f" gives
    // it, "d/missing" fails with something else.
    EXPECT_EQ(error == std::errc::invalid_argument, !row.normalForm) << error.message();
    std::error_code typeError;
    // Only invalid_argument is compared here, because the query may well succeed: the source
    // blocked/f exists, and only its move is impossible.
    moving->sourceType(row.path, typeError);
    EXPECT_EQ(typeError == std::errc::invalid_argument, !row.normalForm) << typeError.message();
  }
  EXPECT_EQ(readText(from() / "blocked/f"), "new");
  EXPECT_EQ(readText(to() / "blocked"), "a file where the folder belongs");
  EXPECT_EQ(readText(from() / "d/f"), "new");
}

TEST_F(TreeMoverTest, SourceTypeAnswersLikeAStatusQuery) {
  if (!mirel::test::canMakeSymlinks(scratch_.path()))
    GTEST_SKIP() << mirel::test::kNoSymlinksReason;
  writeText(from() / "d/file", "x");
  fs::create_directories(from() / "d/folder");
  // A link's target is relative to the folder holding the link, so "file" means from/d/file.
  fs::create_symlink("file", from() / "d/link");
  fs::create_symlink("nowhere", from() / "d/dangling");
  fs::create_symlink("loop", from() / "d/loop");
  struct Case {
    const char* why;
    const char* path;
  };
  const Case cases[] = {
      {"a file", "d/file"},
      {"a folder", "d/folder"},
      {"a link is followed", "d/link"},
      {"a link to nowhere is missing", "d/dangling"},
      {"a link to itself cannot be followed", "d/loop"},
      {"a missing file", "d/missing"},
      {"a missing folder", "nowhere/file"},
      {"a file where a folder is needed", "d/file/below"},
  };
  const std::unique_ptr<TreeMover> moving = mover();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    std::error_code expectedError;
    // The standard library's answer is the reference for both type and error: d/dangling gives
    // not_found, while d/loop gives none, as its status cannot be determined.
    const fs::file_type expected = fs::status(from() / row.path, expectedError).type();
    std::error_code error;
    EXPECT_EQ(moving->sourceType(row.path, error), expected);
    EXPECT_EQ(error, expectedError);
  }
}

// The mover keeps a bounded number of folders open; past that bound it must still find every
// folder, and it must not run out of descriptors on a release with many folders.
TEST_F(TreeMoverTest, ManyFoldersInTurnAllMove) {
  // Enough that keeping even one descriptor open for each folder would exceed the 130 allowed
  // below.
  constexpr int kFolders = 150;
  for (int folder = 0; folder < kFolders; ++folder) {
    writeText(from() / ("d" + std::to_string(folder)) / "a", "a" + std::to_string(folder));
    writeText(from() / ("d" + std::to_string(folder)) / "b", "b" + std::to_string(folder));
  }
  // Listing /proc/self/fd opens a descriptor itself, but it does so in both counts and cancels out
  // in the difference.
  const long openBefore =
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  const std::unique_ptr<TreeMover> moving = mover();
  // Back and forth between the folders, so that each is needed again after many others.
  for (const char* name : {"a", "b"}) {
    // When the round for "b" comes back to d0, 149 other folders have been used since.
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string path = "d" + std::to_string(folder) + "/" + name;
      std::error_code error;
      ASSERT_EQ(moving->sourceType(path, error), fs::file_type::regular) << path;
      ASSERT_FALSE(moving->moveToFreeName(path)) << path;
    }
  }
  // The mover is still in scope, so the folders it holds open are counted.
  const long openDuring =
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  EXPECT_LE(openDuring - openBefore, 2 * 64 + 2);
  for (int folder = 0; folder < kFolders; ++folder) {
    EXPECT_EQ(readText(to() / ("d" + std::to_string(folder)) / "b"), "b" + std::to_string(folder));
  }
}

TEST(FileSystemTreeMoverTest, RealFileSystemHasOneAndTheSeamDefaultHasNone) {
  ScratchFolder scratch("tree-mover");
  // Neither folder has been made, and a mover is still expected.
  EXPECT_NE(defaultFileSystem().openTreeMover(scratch / "a", scratch / "b"), nullptr);

  // A file system that only overrides the operations every fake has: its moves go through
  // rename(), so it must not get a mover that bypasses it.
  class OwnRenames : public FileSystem {
   public:
    std::error_code rename(const fs::path&, const fs::path&) override { return {}; }
    std::error_code remove(const fs::path&) override { return {}; }
    std::error_code removeAll(const fs::path&) override { return {}; }
    std::error_code copyFile(const fs::path&, const fs::path&) override { return {}; }
    std::error_code createTemporaryBeside(const fs::path&, FileAccess,
                                          std::unique_ptr<WritableFile>&) override {
      return {};
    }
    std::error_code createFolders(const fs::path&) override { return {}; }
    std::error_code openForAppend(const fs::path&, uint64_t,
                                  std::unique_ptr<WritableFile>&) override {
      return {};
    }
    std::error_code renameWithoutReplacing(const fs::path&, const fs::path&) override { return {}; }
    void syncFolder(const fs::path&) override {}
    bool isExecutable(const fs::path&) override { return false; }
    std::error_code makeExecutable(const fs::path&) override { return {}; }
    std::optional<uint64_t> availableSpace(const fs::path&) override { return std::nullopt; }
  };
  OwnRenames own;
  // OwnRenames does not override openTreeMover, so the null comes from the base class.
  EXPECT_EQ(own.openTreeMover(scratch / "a", scratch / "b"), nullptr);
}

}  // namespace
}  // namespace mirel::platform
