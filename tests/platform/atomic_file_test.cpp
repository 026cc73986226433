/*
 * Checks that a file is replaced as a whole or not at all, on the real file system and on ones
 * that inject faults or record steps. The fixture gives each test a scratch folder with a victim
 * file in a subfolder; planted links point at the victim, whose content and mode must survive.
 * Many cases end by comparing the folder's full list of names, so a left-over temporary shows up
 * as an extra one. The object cases read the order of steps from RecordingFileSystem: first a
 * nameless file linked into place, then, if that fails, a named temporary and a rename.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fault_file_system.h"
#include "support/file_access.h"
#include "support/forwarding_file_system.h"
#include "support/scratch_folder.h"

namespace mirel::platform {
namespace {

namespace fs = std::filesystem;
using test::FaultFileSystem;
using test::namesIn;
using test::readText;
using test::ScratchFolder;
using test::writeText;
using Names = std::vector<std::string>;

// The umask for one test, where there is one (Windows has access lists instead).
class ScopedUmask {
 public:
#ifdef _WIN32
  // Takes the mask and ignores it, so the tests can construct this without an #ifdef of their own.
  explicit ScopedUmask(unsigned mask) { (void)mask; }
#else
  // umask returns the mask that was in force, which the destructor puts back. The mask belongs to
  // the whole process, so it also applies to files that other threads create meanwhile.
  explicit ScopedUmask(unsigned mask) : previous_(::umask(static_cast<mode_t>(mask))) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
#endif
};

// "" when the system says `path` may be used as `access` asks (tests/support/file_access.h).
std::string accessProblem(const fs::path& path, FileAccess access) {
  // There is no default case, so a compiler that warns about unhandled enum values points here
  // when a kind of access is added. The text after the switch is not empty, so an unhandled value
  // fails the test instead of passing.
  switch (access) {
    case FileAccess::Normal: return test::notNormal(path);
    case FileAccess::PrivateToUser: return test::notOnlyTheUser(path);
    case FileAccess::Executable: return test::notExecutable(path);
  }
  return "unknown access";
}

// Each test starts with the target missing and `elsewhere/victim` present, which is why
// `elsewhere` is part of the expected name lists.
class AtomicFileTest : public ::testing::Test {
 protected:
  fs::path target() const { return scratch_ / "settings.json"; }
  fs::path victim() const { return scratch_ / "elsewhere" / "victim"; }

  void SetUp() override {
    // writeText has to make the folder `elsewhere` as well, since nothing else does.
    writeText(victim(), "not yours");
    // The mode is set explicitly because the umask the tests are started with may have taken bits
    // away, and expectVictimUntouched later expects a normal file.
    fs::permissions(victim(), fs::perms(0644));
  }

  void expectVictimUntouched() {
    EXPECT_EQ(readText(victim()), "not yours");
    EXPECT_EQ(test::notNormal(victim()), "");
  }

  bool canMakeLinks() { return test::canMakeSymlinks(scratch_.path()); }

  // Whether the file system here has files without a name (Linux's O_TMPFILE; not Windows).
  bool hasNamelessFiles() {
    std::unique_ptr<WritableFile> probe;
    // An error code converts to true on failure, hence the negation. The probe is never given a
    // name, so asking leaves nothing in the scratch folder.
    return !defaultFileSystem().createNamelessBeside(target(), FileAccess::Normal, probe);
  }

  ScratchFolder scratch_{"atomic-file"};
};

TEST_F(AtomicFileTest, WritesTheContentWithTheAccessChosenWhateverTheUmask) {
  const struct {
    const char* why;
    FileAccess access;
  } rows[] = {
      {"normal: everyone reads", FileAccess::Normal},
      {"private: a token or key", FileAccess::PrivateToUser},
      {"executable: a program", FileAccess::Executable},
  };
  // This mask strips all group and other bits at creation: a file asked for as 0666 comes out as
  // 0600. A normal or executable result therefore shows that the mode is set explicitly and not
  // left to creation.
  ScopedUmask mask(0077);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    AtomicWriteResult written =
        writeFileAtomically(defaultFileSystem(), target(), row.why, {.access = row.access});
    // All rows write the same target, so from the second row on the new access must also win over
    // that of the file being replaced.
    EXPECT_TRUE(written.ok()) << written.describe(target());
    EXPECT_EQ(readText(target()), row.why);
    EXPECT_EQ(accessProblem(target(), row.access), "");
    EXPECT_EQ(namesIn(scratch_.path()), (Names{"elsewhere", "settings.json"}));
  }
}

// A link planted at the name the old code used, or at the target itself, points at someone
// else's file: that file keeps its content and mode, the target gets the new content.
TEST_F(AtomicFileTest, PlantedLinksAreNeverWrittenThroughNorChanged) {
  if (!canMakeLinks()) GTEST_SKIP() << test::kNoSymlinksReason;
  const struct {
    const char* why;
    fs::path link;
  } rows[] = {
      {"link at the fixed temporary name", target().string() + ".tmp"},
      {"link at the target itself", target()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // remove deletes a link itself and not what it points to, so the victim survives from row to
    // row. Without these two calls create_symlink would fail on a name already in use.
    fs::remove(target());
    fs::remove(row.link);
    fs::create_symlink(victim(), row.link);
    AtomicWriteResult written = writeFileAtomically(defaultFileSystem(), target(), "token",
                                                    {.access = FileAccess::PrivateToUser});
    EXPECT_TRUE(written.ok()) << written.describe(target());
    expectVictimUntouched();
    // readText follows links, so the text read next says something about the target itself only
    // once it is known not to be a link.
    EXPECT_FALSE(fs::is_symlink(target()));
    EXPECT_EQ(readText(target()), "token");
    EXPECT_EQ(test::notOnlyTheUser(target()), "");
  }
}

TEST_F(AtomicFileTest, FaultsLeaveTheOldTargetAndNoTemporary) {
  const struct {
    const char* why;
    size_t roomOnDisk;  // SIZE_MAX: no full disk
    bool renameFails;
    AtomicWriteStep step;
  } rows[] = {
      {"disk full before the first byte", 0, false, AtomicWriteStep::Write},
      {"disk full after 3 bytes", 3, false, AtomicWriteStep::Write},
      {"rename refused", SIZE_MAX, true, AtomicWriteStep::Rename},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    writeText(target(), "old content");
    FaultFileSystem faults;
    // The fault is set under the target's path, although the bytes go to its temporary. With room
    // for 3 bytes only "new" fits, so the write fails with a part already on disk.
    if (row.roomOnDisk != SIZE_MAX) faults.failWritesTo(target(), row.roomOnDisk);
    faults.failAllRenames(row.renameFails);
    AtomicWriteResult written =
        writeFileAtomically(faults, target(), "new content that does not fit");
    EXPECT_EQ(written.failedStep, row.step);
    EXPECT_TRUE(written.error);
    EXPECT_EQ(readText(target()), "old content");
    // Must hold before element 0 is read. The result still reports the temporary's name after the
    // file itself is gone, as the name list below shows.
    ASSERT_EQ(faults.temporaries().size(), 1u);
    EXPECT_EQ(written.temporary, faults.temporaries()[0]);
    EXPECT_EQ(namesIn(scratch_.path()), (Names{"elsewhere", "settings.json"}));
  }
}

TEST_F(AtomicFileTest, FailIfExistsRefusesAnExistingTargetOrLinkAndCreatesAMissingOne) {
  writeText(target(), "kept");
  std::vector<fs::path> takenNames = {target()};
  // What the folder holds at the very end, so `fresh` is listed although it is written last. The
  // order is sorted, because the lists are compared element by element.
  Names names = {"elsewhere", "fresh", "settings.json"};
  if (canMakeLinks()) {
    fs::create_symlink(victim(), scratch_ / "link");
    takenNames.push_back(scratch_ / "link");
    names = {"elsewhere", "fresh", "link", "settings.json"};
  } else {
    std::cout << "a link at the name not checked: " << test::kNoSymlinksReason << "\n";
  }
  for (const fs::path& taken : takenNames) {
    SCOPED_TRACE(taken.string());
    AtomicWriteResult refused =
        writeFileAtomically(defaultFileSystem(), taken, "new", {.failIfExists = true});
    // A taken name is reported as a failure of the rename step, with a text of its own instead of
    // the system's message. A link counts as taken just as a file does.
    EXPECT_EQ(refused.failedStep, AtomicWriteStep::Rename);
    EXPECT_EQ(refused.describe(taken), "already exists: " + taken.string());
  }
  EXPECT_EQ(readText(target()), "kept");
  expectVictimUntouched();
  EXPECT_TRUE(
      writeFileAtomically(defaultFileSystem(), scratch_ / "fresh", "new", {.failIfExists = true})
          .ok());
  EXPECT_EQ(readText(scratch_ / "fresh"), "new");
  EXPECT_EQ(namesIn(scratch_.path()), names);
}

TEST_F(AtomicFileTest, StaleTemporariesOfTheTargetAreRemovedOnlyWhenAsked) {
  // Six characters after ".tmp-" mark a temporary of this target: a1B2c3 and zzzzzz are removed
  // when asked, while "toolong" has seven and stays. The same suffix behind another target's name
  // stays too.
  writeText(scratch_ / "settings.json.tmp-a1B2c3", "left by a killed writer");
  // A stale link is removed, never followed (a file where links cannot be made).
  if (canMakeLinks())
    fs::create_symlink(victim(), scratch_ / "settings.json.tmp-zzzzzz");
  else
    writeText(scratch_ / "settings.json.tmp-zzzzzz", "left by another killed writer");
  writeText(scratch_ / "settings.json.tmp-toolong", "not one of ours");
  writeText(scratch_ / "other.json.tmp-a1B2c3", "another target's");
  EXPECT_TRUE(writeFileAtomically(defaultFileSystem(), target(), "one").ok());
  // The subfolder, the target just written and the four planted names make 6.
  EXPECT_EQ(namesIn(scratch_.path()).size(), 6u);  // nothing removed
  EXPECT_TRUE(
      writeFileAtomically(defaultFileSystem(), target(), "two", {.removeStaleTemporaries = true})
          .ok());
  EXPECT_EQ(namesIn(scratch_.path()), (Names{"elsewhere", "other.json.tmp-a1B2c3", "settings.json",
                                             "settings.json.tmp-toolong"}));
  expectVictimUntouched();
  EXPECT_EQ(readText(target()), "two");
}

TEST_F(AtomicFileTest, DescriptionsNameTheStepAndThePath) {
  // The folder `no` does not exist and the writer does not make it, so the very first step fails.
  const fs::path nowhere = scratch_ / "no" / "file";
  AtomicWriteResult missingFolder = writeFileAtomically(defaultFileSystem(), nowhere, "x");
  EXPECT_EQ(missingFolder.failedStep, AtomicWriteStep::Create);
  EXPECT_EQ(missingFolder.describe(nowhere),
            "cannot create " + nowhere.string() + ": No such file or directory");

  FaultFileSystem faults;
  faults.failWritesTo(target());
  AtomicWriteResult full = writeFileAtomically(faults, target(), "x");
  // A failed write names the temporary, where the bytes were going, while failures to create or
  // rename name the target.
  EXPECT_EQ(full.describe(target()),
            "cannot write " + full.temporary.string() + ": No space left on device");

  const fs::path folder = scratch_ / "folder";
  // A folder with something in it stands at the target's name. A rename cannot replace it, and
  // deleting it first fails as well, so the file inside must survive both attempts.
  writeText(folder / "inside", "x");
  AtomicWriteResult blocked = writeFileAtomically(defaultFileSystem(), folder, "x");
  EXPECT_EQ(blocked.failedStep, AtomicWriteStep::Rename);
  // rfind from position 0 can match only at the start, so a result of 0 means the text begins this
  // way. The system's message after it is left open.
  EXPECT_EQ(blocked.describe(folder).rfind("cannot rename to " + folder.string() + ": ", 0), 0u);
  // Deleting the target first removes an empty folder only.
  EXPECT_EQ(
      writeFileAtomically(defaultFileSystem(), folder, "x", {.removeTargetWhenRenameFails = true})
          .failedStep,
      AtomicWriteStep::Rename);
  EXPECT_EQ(readText(folder / "inside"), "x");
}

// Writers of one target at the same time each use their own temporary: every write succeeds
// and the target holds one whole content, never a mix (a shared temporary could rename a
// half-written file).
TEST_F(AtomicFileTest, ConcurrentWritersOfOneTargetNeverShareATemporary) {
  constexpr size_t kThreads = 6;
  constexpr int kWrites = 40;
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed; the main thread reads them only
  // after the joins.
  std::vector<int> failures(kThreads, 0);
  for (size_t thread = 0; thread < kThreads; ++thread) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // Everything else is captured by reference and outlives them, since they are joined below.
    threads.emplace_back([&, thread] {
      // Letter and length both depend on the thread: thread 2 writes 4098 times 'c'. Content mixed
      // from two writers then shows as a foreign letter or as a length that does not fit the
      // letter.
      const std::string content(4096 + thread, static_cast<char>('a' + thread));
      for (int write = 0; write < kWrites; ++write) {
        AtomicWriteResult r = writeFileAtomically(defaultFileSystem(), target(), content);
        if (!r.ok()) {
          ++failures[thread];
          std::cout << "DIAG step=" << static_cast<int>(r.failedStep) << " code=" << r.error.value()
                    << " cat=" << r.error.category().name() << " " << r.error.message() << "\n";
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : failures) EXPECT_EQ(count, 0);
  const std::string content = readText(target());
  // Rules out an empty file before content[0] is read.
  ASSERT_GE(content.size(), 4096u);
  EXPECT_EQ(content, std::string(content.size(), content[0]));
  // The letter tells which writer came last and so how long the file must be: 'c' gives 4096 + 2 =
  // 4098.
  EXPECT_EQ(content.size(), 4096u + static_cast<size_t>(content[0] - 'a'));
  EXPECT_EQ(namesIn(scratch_.path()), (Names{"elsewhere", "settings.json"}));
}

TEST_F(AtomicFileTest, CopyStreamsTheSourceAndAMissingSourceLeavesNothing) {
  // 3145745 bytes, an odd number, so a copy in blocks of any power of two above 1 ends with a
  // partial block.
  const std::string big(3 * (1 << 20) + 17, 'x');
  writeText(scratch_ / "source", big);
  EXPECT_TRUE(copyFileAtomically(defaultFileSystem(), scratch_ / "source", target()).ok());
  EXPECT_EQ(readText(target()), big);
  AtomicWriteResult missing =
      copyFileAtomically(defaultFileSystem(), scratch_ / "missing", target());
  // A source that cannot be read counts as a failure of the write step, not of create. The target
  // keeps the earlier copy.
  EXPECT_EQ(missing.failedStep, AtomicWriteStep::Write);
  EXPECT_EQ(readText(target()), big);
  EXPECT_EQ(namesIn(scratch_.path()), (Names{"elsewhere", "settings.json", "source"}));
}

// The real file system, with every step of the files it makes written down; it can also act
// as one without nameless files, or one that cannot name them.
class RecordingFileSystem final : public test::ForwardingFileSystem {
 public:
  // Refuses before the real file system is asked, so it also works where there are no nameless
  // files.
  bool namelessRefused = false;
  // Lets the nameless file be written and fails only when it is to get its name, so the fallback
  // starts after a complete first write.
  bool namingFails = false;
  // Steps are noted before they are tried, so refused and failed ones are in the list too. Closing
  // a file is not noted.
  std::vector<std::string> steps;

  std::error_code createNamelessBeside(const fs::path& target, FileAccess access,
                                       std::unique_ptr<WritableFile>& file) override {
    steps.push_back("nameless");
    if (namelessRefused) return std::make_error_code(std::errc::operation_not_supported);
    if (std::error_code error = real().createNamelessBeside(target, access, file)) return error;
    // The real file is moved out of `file` before the wrapper is assigned to it, so the same
    // variable can carry both. Only a file that was really created gets wrapped.
    file = std::make_unique<RecordingFile>(std::move(file), *this);
    return {};
  }
  std::error_code createTemporaryBeside(const fs::path& target, FileAccess access,
                                        std::unique_ptr<WritableFile>& file) override {
    steps.push_back("temporary");
    if (std::error_code error = real().createTemporaryBeside(target, access, file)) return error;
    file = std::make_unique<RecordingFile>(std::move(file), *this);
    return {};
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    steps.push_back("rename");
    return real().rename(from, to);
  }

 private:
  // Owns the real file and passes the calls on to it. It keeps a reference to the recorder, which
  // must therefore outlive the files it hands out.
  class RecordingFile final : public WritableFile {
   public:
    RecordingFile(std::unique_ptr<WritableFile> file, RecordingFileSystem& owner)
        : file_(std::move(file)), owner_(owner) {}
    std::error_code append(std::string_view bytes) override {
      owner_.steps.push_back("append");
      return file_->append(bytes);
    }
    std::error_code sync() override {
      // No expected list contains this step, so an object write that waited for its own sync would
      // fail the comparison.
      owner_.steps.push_back("sync");
      return file_->sync();
    }
    std::error_code close() override { return file_->close(); }
    const fs::path& path() const override { return file_->path(); }
    void startWriteback() override {
      owner_.steps.push_back("writeback");
      file_->startWriteback();
    }
    std::error_code linkAs(const fs::path& to) override {
      owner_.steps.push_back("link");
      // The real file is not asked and stays without a name, so the fallback finds the target as
      // it was.
      if (owner_.namingFails) return std::make_error_code(std::errc::no_such_file_or_directory);
      return file_->linkAs(to);
    }

   private:
    std::unique_ptr<WritableFile> file_;
    RecordingFileSystem& owner_;
  };
};

using Steps = std::vector<std::string>;

// An object's name appears only with its whole content, after its disk writes were started
// and without a temporary name anyone could see; whatever held the name before (a damaged
// object, a planted link) is replaced, never written through.
TEST_F(AtomicFileTest, ObjectsAreNamedOnlyWhenWholeWithTheirDiskWritesStarted) {
  const Steps nameless = {"nameless", "append", "writeback", "link"};
  // A link cannot take a name already in use. The content is then written a second time, into a
  // temporary, because only a rename replaces what holds the name.
  const Steps thenReplaced = {"nameless",  "append", "writeback", "link",
                              "temporary", "append", "writeback", "rename"};
  const struct {
    const char* why;
    const char* before;  // nullptr: nothing at the name; "link": a link to the victim
    Steps steps;
  } rows[] = {
      {"a new object", nullptr, nameless},
      {"a damaged object", "damaged content", thenReplaced},
      {"a link planted at the name", "link", thenReplaced},
  };
  if (!hasNamelessFiles())
    GTEST_SKIP() << "no nameless files here (Windows): objects take the temporary and the "
                    "rename, as the fallback case checks (docs/windows.md)";
  const bool links = canMakeLinks();
  ScopedUmask mask(0077);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The null check comes first because a string_view must not be compared with a null pointer.
    // The string_view also makes this a comparison of text and not of addresses.
    if (row.before && row.before == std::string_view("link") && !links) {
      std::cout << "row \"" << row.why << "\" skipped: " << test::kNoSymlinksReason << "\n";
      continue;
    }
    // Clears what the previous row left at the name; for the first row there is nothing and remove
    // just returns false.
    fs::remove(target());
    if (row.before && row.before == std::string_view("link")) {
      fs::create_symlink(victim(), target());
    } else if (row.before) {
      writeText(target(), row.before);
    }
    const Names namesBefore = namesIn(scratch_.path());
    RecordingFileSystem recording;
    std::vector<Names> namesWhileWriting;
    DeferredFlush objects(scratch_.path());
    AtomicWriteResult written = writeObjectFile(
        recording, target(),
        [&](WritableFile& file) {
          // Runs once per attempt, so element 0 shows what was visible during the nameless one,
          // and rows that fall back add a second list.
          namesWhileWriting.push_back(namesIn(scratch_.path()));
          return file.append("object content");
        },
        objects);
    EXPECT_TRUE(written.ok()) << written.describe(target());
    EXPECT_EQ(recording.steps, row.steps);
    ASSERT_FALSE(namesWhileWriting.empty());
    EXPECT_EQ(namesWhileWriting[0], namesBefore);  // the nameless file shows up nowhere
    EXPECT_FALSE(fs::is_symlink(target()));
    EXPECT_EQ(readText(target()), "object content");
    EXPECT_EQ(test::notNormal(target()), "");
    EXPECT_EQ(namesIn(scratch_.path()), (Names{"elsewhere", "settings.json"}));
    expectVictimUntouched();
  }
}

TEST_F(AtomicFileTest, ObjectsFallBackToATemporaryAndReportFailuresInItsWords) {
  const struct {
    const char* why;
    bool namelessRefused;
    bool namingFails;
    Steps steps;
  } rows[] = {
      {"a file system without nameless files",
       true,
       false,
       {"nameless", "temporary", "append", "writeback", "rename"}},
      {"naming the file fails",
       false,
       true,
       {"nameless", "append", "writeback", "link", "temporary", "append", "writeback", "rename"}},
  };
  const bool nameless = hasNamelessFiles();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Only the row that gets as far as naming needs real nameless files. The other is refused by
    // the recorder itself and runs everywhere.
    if (!row.namelessRefused && !nameless) {
      std::cout << "row \"" << row.why << "\" skipped: no nameless files to name here\n";
      continue;
    }
    fs::remove(target());
    RecordingFileSystem recording;
    recording.namelessRefused = row.namelessRefused;
    recording.namingFails = row.namingFails;
    DeferredFlush objects(scratch_.path());
    AtomicWriteResult written =
        writeObjectFile(recording, target(), "object content", objects, FileAccess::Executable);
    EXPECT_TRUE(written.ok()) << written.describe(target());
    EXPECT_EQ(recording.steps, row.steps);
    EXPECT_EQ(readText(target()), "object content");
    EXPECT_EQ(test::notExecutable(target()), "");
    EXPECT_EQ(namesIn(scratch_.path()), (Names{"elsewhere", "settings.json"}));
  }

  // A full disk fails both ways; the report is the temporary's, and nothing is left.
  writeText(target(), "old content");
  FaultFileSystem faults;
  faults.failWritesTo(target(), 3);
  int calls = 0;
  DeferredFlush objects(scratch_.path());
  AtomicWriteResult full = writeObjectFile(
      faults, target(),
      [&](WritableFile& file) {
        // The callback must supply the whole content anew for each attempt, so this counts the
        // attempts.
        ++calls;
        return file.append("new content that does not fit");
      },
      objects);
  EXPECT_EQ(calls, hasNamelessFiles() ? 2 : 1);  // the nameless way first, where there is one
  EXPECT_EQ(full.failedStep, AtomicWriteStep::Write);
  // One entry even after two attempts: the nameless file is not listed as a temporary.
  ASSERT_EQ(faults.temporaries().size(), 1u);
  EXPECT_EQ(full.describe(target()),
            "cannot write " + faults.temporaries()[0].string() + ": No space left on device");
  EXPECT_EQ(readText(target()), "old content");
  EXPECT_EQ(namesIn(scratch_.path()), (Names{"elsewhere", "settings.json"}));
}

}  // namespace
}  // namespace mirel::platform
