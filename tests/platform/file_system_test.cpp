/*
 * Runs the file system behind defaultFileSystem() against real files, with a fresh scratch folder
 * for each test. Operations that can fail return an error that is true on failure, so EXPECT_FALSE
 * around a call means it succeeded. Files opened for writing come back through a unique_ptr
 * parameter as a WritableFile, which is appended to, synced and closed. Many tests look at the
 * disk after a refused operation too, since a failure must leave the files there as they were.
 * Cases that need links are left out where the system cannot make them.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <memory>

#include "support/scratch_folder.h"

namespace mirel::platform {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::readText;
using test::ScratchFolder;
using test::writeText;

TEST(FileSystemTest, RenameReplacesAnExistingFile) {
  ScratchFolder scratch;
  writeText(scratch.path() / "new", "new");
  writeText(scratch.path() / "old", "old");
  EXPECT_FALSE(defaultFileSystem().rename(scratch.path() / "new", scratch.path() / "old"));
  EXPECT_EQ(readText(scratch.path() / "old"), "new");
  EXPECT_FALSE(fs::exists(scratch.path() / "new"));
}

TEST(FileSystemTest, RenameOntoANonEmptyFolderFails) {
  ScratchFolder scratch;
  writeText(scratch.path() / "new", "new");
  // The file inside is the point: some systems let a rename replace an empty folder, but none may
  // throw away content.
  writeText(scratch.path() / "folder" / "inside", "x");
  EXPECT_TRUE(defaultFileSystem().rename(scratch.path() / "new", scratch.path() / "folder"));
  // After the failure the source must still be there, or the only copy would be lost.
  EXPECT_EQ(readText(scratch.path() / "new"), "new");
}

// Modes and execute bits are POSIX; Windows has neither (its files run by their name).
#ifndef _WIN32
TEST(FileSystemTest, RenameAcrossFileSystemsCopiesAndKeepsTheMode) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system at /dev/shm";
  ScratchFolder here;
  // /dev/shm is a memory file system of its own, and the system's rename cannot move a file from
  // one file system to another. The call has to fall back to copying and then removing the source.
  ScratchFolder there("test", "/dev/shm");
  fs::path source = there.path() / "program";
  writeText(source, "binary");
  ::chmod(source.c_str(), 0755);
  writeText(here.path() / "program", "old");
  EXPECT_FALSE(defaultFileSystem().rename(source, here.path() / "program"));
  EXPECT_EQ(readText(here.path() / "program"), "binary");
  // A rename keeps the mode by itself, a copy does not: without carrying it over, the moved
  // program could no longer be run.
  EXPECT_EQ(modeOf(here.path() / "program"), 0755u);
  EXPECT_FALSE(fs::exists(source));
  // Only the target is left in its folder: no temporary of the copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(here.path()), fs::directory_iterator()), 1);
}

// Whoever may read the file may run it afterwards, and nobody else. For 0640 the read bits are
// 0440; moved two places down they are 0110, and 0640 with 0110 added is 0750.
TEST(FileSystemTest, MakeExecutableFollowsTheReadBits) {
  struct Row {
    unsigned before;
    unsigned after;
    const char* why;
  } rows[] = {
      {0644, 0755, "readable by all: executable by all"},
      {0600, 0700, "private file stays private"},
      {0640, 0750, "group may read, so group may run"},
      {0755, 0755, "already executable"},
  };
  ScratchFolder scratch;
  fs::path file = scratch.path() / "f";
  writeText(file, "x");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // All rows share one file, so the mode is set anew each time; otherwise the execute bits of
    // the row before would remain.
    ASSERT_EQ(::chmod(file.c_str(), row.before), 0);
    EXPECT_FALSE(defaultFileSystem().makeExecutable(file));
    EXPECT_EQ(modeOf(file), row.after);
    EXPECT_TRUE(defaultFileSystem().isExecutable(file));
  }
}

TEST(FileSystemTest, IsExecutableOnlyForRegularFilesWithAnExecuteBit) {
  ScratchFolder scratch;
  writeText(scratch.path() / "plain", "x");
  ::chmod((scratch.path() / "plain").c_str(), 0644);
  EXPECT_FALSE(defaultFileSystem().isExecutable(scratch.path() / "plain"));
  EXPECT_FALSE(defaultFileSystem().isExecutable(scratch.path()));  // a folder has x bits
  EXPECT_FALSE(defaultFileSystem().isExecutable(scratch.path() / "missing"));
  // A missing file is simply not executable when asked about, but an error when it is to be
  // changed.
  EXPECT_TRUE(defaultFileSystem().makeExecutable(scratch.path() / "missing"));
}

TEST(FileSystemTest, CopyOverwritesAndTakesTheSourceMode) {
  ScratchFolder scratch;
  writeText(scratch.path() / "from", "fresh");
  ::chmod((scratch.path() / "from").c_str(), 0755);
  // The old content is longer than the new, so a copy that did not cut the file would leave a tail
  // behind "fresh". The narrower mode 0600 shows that the target's own mode does not survive.
  writeText(scratch.path() / "to", "stale content that is longer");
  ::chmod((scratch.path() / "to").c_str(), 0600);
  EXPECT_FALSE(defaultFileSystem().copyFile(scratch.path() / "from", scratch.path() / "to"));
  EXPECT_EQ(readText(scratch.path() / "to"), "fresh");
  EXPECT_EQ(modeOf(scratch.path() / "to"), 0755u);
  EXPECT_TRUE(defaultFileSystem().copyFile(scratch.path() / "missing", scratch.path() / "x"));
}
#endif  // _WIN32

#ifdef _WIN32
TEST(FileSystemTest, ExecuteBitsDoNotExistOnWindows) {
  ScratchFolder scratch;
  writeText(scratch.path() / "program.exe", "x");
  // Making an existing file executable succeeds without effect, so callers need no case of their
  // own for Windows. isExecutable still says no afterwards, and a missing file is still an error.
  EXPECT_FALSE(defaultFileSystem().makeExecutable(scratch.path() / "program.exe"));
  EXPECT_FALSE(defaultFileSystem().isExecutable(scratch.path() / "program.exe"));
  EXPECT_TRUE(defaultFileSystem().makeExecutable(scratch.path() / "missing"));
}
#endif

TEST(FileSystemTest, CopyReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
  ScratchFolder scratch;
  if (!test::canMakeSymlinks(scratch.path())) GTEST_SKIP() << test::kNoSymlinksReason;
  writeText(scratch.path() / "from", "fresh");
  writeText(scratch.path() / "victim", "someone else's");
  // Opening "to" for writing would follow the link and overwrite the victim. The copy must put a
  // regular file in the link's place, which the checks below ask from both sides.
  fs::create_symlink(scratch.path() / "victim", scratch.path() / "to");
  EXPECT_FALSE(defaultFileSystem().copyFile(scratch.path() / "from", scratch.path() / "to"));
  EXPECT_FALSE(fs::is_symlink(scratch.path() / "to"));
  EXPECT_EQ(readText(scratch.path() / "to"), "fresh");
  EXPECT_EQ(readText(scratch.path() / "victim"), "someone else's");
}

TEST(FileSystemTest, TemporariesAreNewFilesWithUniqueNamesBesideTheTarget) {
  ScratchFolder scratch;
  const fs::path target = scratch.path() / "record.json";
  std::unique_ptr<WritableFile> first;
  std::unique_ptr<WritableFile> second;
  // Both temporaries are open at once for the same target, so the second call meets the first
  // one's name and has to find another.
  ASSERT_FALSE(defaultFileSystem().createTemporaryBeside(target, FileAccess::PrivateToUser, first));
  ASSERT_FALSE(defaultFileSystem().createTemporaryBeside(target, FileAccess::Normal, second));
  EXPECT_NE(first->path(), second->path());
  for (const auto& file : {first->path(), second->path()}) {
    EXPECT_EQ(file.parent_path(), scratch.path());
    // rfind with start 0 can only match at the very beginning, so this asks whether the name
    // starts with the prefix.
    EXPECT_EQ(file.filename().string().rfind("record.json.tmp-", 0), 0u) << file;
    // The prefix has 16 characters and the varying part 6, so the whole name has 22.
    EXPECT_EQ(file.filename().string().size(), std::string("record.json.tmp-").size() + 6) << file;
  }
#ifndef _WIN32
  // The access asked for decides the mode: PrivateToUser keeps everyone else out, Normal lets them
  // read.
  EXPECT_EQ(modeOf(first->path()), 0600u);
  EXPECT_EQ(modeOf(second->path()), 0644u);
#endif
  EXPECT_FALSE(first->append("abc"));
  EXPECT_FALSE(first->sync());
  EXPECT_FALSE(first->close());
  EXPECT_FALSE(first->close());  // twice is harmless
  // Appending to a closed file must report an error and not drop the bytes silently; the content
  // stays "abc".
  EXPECT_TRUE(first->append("more"));
  EXPECT_EQ(readText(first->path()), "abc");
  // The folder "no" does not exist, and making a temporary does not create it.
  EXPECT_TRUE(defaultFileSystem().createTemporaryBeside(scratch.path() / "no" / "record",
                                                        FileAccess::Normal, first));
}

TEST(FileSystemTest, RenameWithoutReplacingRefusesAnExistingName) {
  ScratchFolder scratch;
  writeText(scratch.path() / "new", "new");
  writeText(scratch.path() / "old", "old");
  // Comparing with std::errc goes through the portable error condition, so the same check holds
  // for the error numbers of each system.
  EXPECT_EQ(
      defaultFileSystem().renameWithoutReplacing(scratch.path() / "new", scratch.path() / "old"),
      std::errc::file_exists);
  if (test::canMakeSymlinks(scratch.path())) {
    // A link that leads nowhere still occupies its name. A check that followed it would find
    // nothing there and let the rename replace the link.
    fs::create_symlink(scratch.path() / "nowhere", scratch.path() / "dangling");
    EXPECT_EQ(defaultFileSystem().renameWithoutReplacing(scratch.path() / "new",
                                                         scratch.path() / "dangling"),
              std::errc::file_exists);
  }
  EXPECT_EQ(readText(scratch.path() / "old"), "old");
  // The same source is moved at last, which also shows that the refusals before left it in place.
  EXPECT_FALSE(
      defaultFileSystem().renameWithoutReplacing(scratch.path() / "new", scratch.path() / "fresh"));
  EXPECT_EQ(readText(scratch.path() / "fresh"), "new");
  EXPECT_FALSE(fs::exists(scratch.path() / "new"));
}

TEST(FileSystemTest, OpenForAppendKeepsAPrefixAndWritesAfterIt) {
  const struct {
    const char* why;
    const char* before;  // nullptr: no file
    // How many bytes from the start survive the open. Keeping 3 of "abcdef" cuts the file to
    // "abc", and the append makes it "abcXY"; keeping 4 of "abc" would need a byte that was never
    // written.
    uint64_t keep;
    bool opens;
    const char* after;  // the file after appending "XY", when it opened
  } rows[] = {
      {"a prefix stays, the rest goes", "abcdef", 3, true, "abcXY"},
      {"all of it kept", "abc", 3, true, "abcXY"},
      {"nothing kept", "abc", 0, true, "XY"},
      {"a missing file starts empty", nullptr, 0, true, "XY"},
      {"more kept than the file holds is an error, not a hole", "abc", 4, false, "abc"},
      {"a missing file has no prefix to keep", nullptr, 1, false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // A folder for each row, so the rows without a file do not find the one written before.
    ScratchFolder scratch("open-for-append");
    const fs::path path = scratch.path() / "staged.bin";
    if (row.before) writeText(path, row.before);
    std::unique_ptr<WritableFile> file;
    const std::error_code error = defaultFileSystem().openForAppend(path, row.keep, file);
    // The error converts to true on failure, so its negation is compared with whether the row
    // should open.
    EXPECT_EQ(!error, row.opens) << error.message();
    if (!error) {
      ASSERT_TRUE(file);
      EXPECT_FALSE(file->append("XY"));
      EXPECT_FALSE(file->close());
    }
    if (row.after) {
      EXPECT_EQ(readText(path), row.after);
    } else {
      // A refused open must not leave an empty file behind, which a later attempt could take for a
      // started one.
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

TEST(FileSystemTest, OpenForAppendNeverWritesThroughALink) {
  ScratchFolder scratch("open-for-append-link");
  if (!test::canMakeSymlinks(scratch.path())) GTEST_SKIP() << test::kNoSymlinksReason;
  writeText(scratch.path() / "elsewhere", "keep");
  fs::create_symlink(scratch.path() / "elsewhere", scratch.path() / "staged.bin");
  std::unique_ptr<WritableFile> file;
  // Keeping 0 bytes would empty the file, so an open that followed the link would already destroy
  // "elsewhere" before the first append.
  EXPECT_TRUE(defaultFileSystem().openForAppend(scratch.path() / "staged.bin", 0, file));
  EXPECT_EQ(readText(scratch.path() / "elsewhere"), "keep");
}

TEST(FileSystemTest, CreateFoldersMakesTheMissingOnesAndAcceptsExistingOnes) {
  ScratchFolder scratch("create-folders");
  EXPECT_FALSE(defaultFileSystem().createFolders(scratch.path() / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(scratch.path() / "a/b/c"));
  // Existing folders count as success, so callers may ask for the whole path each time without
  // checking first.
  EXPECT_FALSE(defaultFileSystem().createFolders(scratch.path() / "a/b"));
  writeText(scratch.path() / "file", "x");
  EXPECT_TRUE(defaultFileSystem().createFolders(scratch.path() / "file")) << "a file is in the way";
}

TEST(FileSystemTest, RemoveTreatsAMissingPathAsDone) {
  ScratchFolder scratch;
  writeText(scratch.path() / "tree" / "a" / "b", "x");
  EXPECT_FALSE(defaultFileSystem().remove(scratch.path() / "missing"));
  // remove takes one entry and refuses a folder with content; only removeAll goes down into the
  // tree.
  EXPECT_TRUE(defaultFileSystem().remove(scratch.path() / "tree"));  // not empty
  EXPECT_FALSE(defaultFileSystem().removeAll(scratch.path() / "tree"));
  EXPECT_FALSE(fs::exists(scratch.path() / "tree"));
  // The second call finds nothing and succeeds as well, so a cleanup that was interrupted can be
  // repeated.
  EXPECT_FALSE(defaultFileSystem().removeAll(scratch.path() / "tree"));
}

TEST(FileSystemTest, AvailableSpaceOfAnExistingAndAMissingFolder) {
  ScratchFolder scratch;
  std::optional<uint64_t> space = defaultFileSystem().availableSpace(scratch.path());
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0u);
  // No value means the space is unknown. Zero would read as a full disk.
  EXPECT_FALSE(defaultFileSystem().availableSpace(scratch.path() / "missing").has_value());
}

// What an entry is by itself, asked by path and from a folder listing: a link is a link,
// whatever it leads to, so no walk that asks goes through one.
TEST(FileSystemTest, EntryTypeNamesTheEntryItselfNeverALinksTarget) {
  ScratchFolder scratch;
  writeText(scratch.path() / "file", "x");
  fs::create_directory(scratch.path() / "folder");
  const bool links = test::canMakeSymlinks(scratch.path());
  if (links) {
    // The targets are relative and resolve from the link's own folder, so they lead to the entries
    // just made beside them.
    fs::create_symlink("file", scratch.path() / "link-to-file");
    fs::create_directory_symlink("folder", scratch.path() / "link-to-folder");
    fs::create_symlink("nowhere", scratch.path() / "dangling");
  }
  struct Row {
    const char* name;
    fs::file_type expected;
    bool isLink;
  } rows[] = {
      {"file", fs::file_type::regular, false},
      {"folder", fs::file_type::directory, false},
      {"link-to-file", fs::file_type::symlink, true},
      {"link-to-folder", fs::file_type::symlink, true},
      {"dangling", fs::file_type::symlink, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.isLink && !links) continue;  // docs/windows.md: Wine makes no links
    std::error_code error;
    EXPECT_EQ(entryType(scratch.path() / row.name, error), row.expected);
    EXPECT_FALSE(error) << error.message();
  }
  size_t listed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path())) {
    // A listing comes in no fixed order, so each entry looks up its row by name.
    const auto row = std::find_if(std::begin(rows), std::end(rows),
                                  [&](const Row& r) { return entry.path().filename() == r.name; });
    if (row == std::end(rows)) continue;
    std::error_code error;
    EXPECT_EQ(entryType(entry, error), row->expected) << row->name;
    ++listed;
  }
  // Without this count the loop would also pass on a listing that shows none of the entries. Two
  // entries are there in any case, three more with links.
  EXPECT_EQ(listed, links ? 5u : 2u);

  std::error_code error;
  EXPECT_EQ(entryType(scratch.path() / "missing", error), fs::file_type::not_found);
  EXPECT_FALSE(error) << "nothing there is an answer, not a failure";
  // Here the parent is missing too, which gives the same answer as a missing last name.
  EXPECT_EQ(entryType(scratch.path() / "missing" / "below", error), fs::file_type::not_found);
}

}  // namespace
}  // namespace mirel::platform
