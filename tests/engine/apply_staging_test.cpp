/*
 * Checks how staged files reach an installation: single replacements, a whole staged set, moves
 * postponed to a later start, and the launcher's own update and copy. The tests build small trees
 * in scratch folders, call one engine function and compare what is left on disk, mostly by
 * content, since old and new files carry different text. Files in use, failed writes and failed
 * renames come from a fault-injecting file system. Staging folder, record and pending file all lie
 * inside the installation folder, so several table tests clear that folder between rows.
 */
#include "engine/apply_staging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/hex.h"
#include "engine/installed_state.h"
#include "engine/object_store.h"
#include "engine/release/release_path.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program_names.h"
#include "platform/sha256.h"
#include "support/child_process.h"
#include "support/fake_clock.h"
#include "support/fault_file_system.h"
#include "support/forwarding_file_system.h"
#include "support/scratch_folder.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using test::FaultFileSystem;
using test::modeOf;
using test::namesIn;
using test::readText;
using test::ScratchFolder;
using test::writeText;
using Strings = std::vector<std::string>;

// A program of the test build, used both as a child process that sleeps and as the program being
// replaced. The parts are joined as string literals, so MIREL_BINARY_DIR has to be defined as a
// quoted string.
const fs::path kHelper = MIREL_BINARY_DIR "/tests/engine/engine_test_helper" MIREL_EXE_SUFFIX;

// Gives the hash in hex, the form in which pending items and the installation's record hold it.
std::string sha256Hex(const std::string& content) {
  const platform::Sha256::Digest digest = platform::sha256(content);
  return toHex(digest.data(), digest.size());
}

// A path as a JSON string, the way the pending file writes it ("/" between the parts).
std::string jsonText(const fs::path& path) { return nlohmann::json(path.generic_string()).dump(); }

// Sets a file's permission bits (on Windows only whether it may be written).
void setMode(const fs::path& path, unsigned mode) {
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// For tests that lose only some of their rows without links: the reason is printed and the test
// goes on. Tests that need a link throughout skip themselves instead.
bool hasLinks(const fs::path& folder) {
  if (test::canMakeSymlinks(folder)) return true;
  std::cout << "links left out: " << test::kNoSymlinksReason << "\n";
  return false;
}

// --- replaceFile -------------------------------------------------------------------------

class ReplaceFileTest : public ::testing::Test {
 protected:
  // The target lies in a folder that does not exist until a test writes into it, and source and
  // target share one scratch folder, so a plain rename can move between them.
  fs::path dir() const { return scratch_.path(); }
  fs::path source() const { return dir() / "staged"; }
  fs::path target() const { return dir() / "sub" / "game"; }
  // The name replaceFile moves an obstacle to: the target's full name with the suffix appended, in
  // the same folder.
  fs::path alt() const { return dir() / "sub" / "game.krn-alt"; }

  ScratchFolder scratch_;
};

TEST_F(ReplaceFileTest, MovesIntoANewFolder) {
  writeText(source(), "new");
  // The folder "sub" does not exist yet, so replaceFile has to create it before it can move the
  // file.
  EXPECT_TRUE(replaceFile(source(), target()));
  EXPECT_EQ(readText(target()), "new");
  EXPECT_FALSE(fs::exists(source()));
}

TEST_F(ReplaceFileTest, OverwritesAnExistingFile) {
  writeText(source(), "new");
  writeText(target(), "old");
  EXPECT_TRUE(replaceFile(source(), target()));
  EXPECT_EQ(readText(target()), "new");
  // A file that can simply be overwritten must not leave a copy under the alt name.
  EXPECT_FALSE(fs::exists(alt()));
}

// Tried without and then with an existing target. In the second case the old file must still be in
// place afterwards, with nothing left under the alt name, or a missing source would cost the
// installation its working file.
TEST_F(ReplaceFileTest, MissingSourceFails) {
  EXPECT_FALSE(replaceFile(source(), target()));
  writeText(target(), "old");
  EXPECT_FALSE(replaceFile(source(), target()));
  EXPECT_EQ(readText(target()), "old");
  EXPECT_FALSE(fs::exists(alt()));
}

TEST_F(ReplaceFileTest, ExecuteBitPassesFromTheReplacedFile) {
#ifdef _WIN32
  GTEST_SKIP() << test::kNoModesReason;
#endif
  // The expected mode is the staged file's mode plus the execute bits of the file it replaces:
  // 0644 over 0755 gives 0644 | 0111 = 0755, and 0600 over 0700 gives 0600 | 0100 = 0700. Read and
  // write bits of the old file do not carry over.
  struct Row {
    unsigned oldMode;
    unsigned newMode;
    unsigned expected;
    const char* why;
  } rows[] = {
      {0755, 0644, 0755, "replaced program stays runnable"},
      {0644, 0644, 0644, "plain data stays plain"},
      {0644, 0755, 0755, "staged file already executable (manifest asked)"},
      {0700, 0600, 0700, "private program stays private"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    writeText(target(), "old");
    // Set in every row, because the target left by the row before still has that row's mode.
    setMode(target(), row.oldMode);
    writeText(source(), "new");
    setMode(source(), row.newMode);
    EXPECT_TRUE(replaceFile(source(), target()));
    EXPECT_EQ(modeOf(target()), row.expected);
  }
}

// A file cannot be renamed over a folder. An empty one holds nothing worth keeping, so it is
// deleted rather than moved to the alt name.
TEST_F(ReplaceFileTest, EmptyFolderInTheWayIsDeleted) {
  writeText(source(), "new");
  fs::create_directories(target());
  EXPECT_TRUE(replaceFile(source(), target()));
  EXPECT_EQ(readText(target()), "new");
  EXPECT_FALSE(fs::exists(alt()));
}

// A folder with content may hold the user's own files, so it is kept whole under the alt name
// instead of being deleted.
TEST_F(ReplaceFileTest, NonEmptyFolderInTheWayIsMovedAside) {
  writeText(source(), "new");
  writeText(target() / "inside", "kept");
  EXPECT_TRUE(replaceFile(source(), target()));
  EXPECT_EQ(readText(target()), "new");
  EXPECT_EQ(readText(alt() / "inside"), "kept");
}

TEST_F(ReplaceFileTest, FileInUseIsMovedAsideAndAnOldAltDeletedFirst) {
  FaultFileSystem faults;
  writeText(target(), "running");
  writeText(alt(), "from an earlier update");
  writeText(source(), "new");
  // Models a running program as Windows treats it: the file cannot be overwritten, yet it can be
  // renamed.
  faults.markInUse(target(), /*movable=*/true);
  EXPECT_TRUE(replaceFile(source(), target(), faults));
  EXPECT_EQ(readText(target()), "new");
  EXPECT_EQ(readText(alt()), "running");
  // The full sequence: two direct moves fail, the target steps aside, and the third direct move
  // succeeds. Deleting the old alt file is no rename and so is not listed, but it must come before
  // the third entry, since the alt name was taken. A change to the number of retries shows up
  // here.
  EXPECT_EQ(faults.renames(), Strings({source().string() + " -> " + target().string() + " (failed)",
                                       source().string() + " -> " + target().string() + " (failed)",
                                       target().string() + " -> " + alt().string(),
                                       source().string() + " -> " + target().string()}));
}

// When the target can neither be overwritten nor moved aside, replaceFile reports false and leaves
// both files as they were. Callers depend on the staged file surviving, since it is what a
// postponed replacement moves later.
TEST_F(ReplaceFileTest, FileThatCannotBeMovedStaysUntouched) {
  FaultFileSystem faults;
  writeText(target(), "locked");
  writeText(source(), "new");
  faults.markInUse(target(), /*movable=*/false);
  EXPECT_FALSE(replaceFile(source(), target(), faults));
  EXPECT_EQ(readText(target()), "locked");
  EXPECT_EQ(readText(source()), "new");
  EXPECT_FALSE(fs::exists(alt()));
}

// Here the target has already stepped aside when the staged file refuses to move. Without the move
// back the installation would have no file at that path at all, which is worse than keeping the
// old one.
TEST_F(ReplaceFileTest, FailedLastMoveBringsTheTargetBack) {
  FaultFileSystem faults;
  writeText(target(), "running");
  writeText(source(), "new");
  faults.markInUse(target(), /*movable=*/true);
  faults.markInUse(source(), /*movable=*/false);  // the staged file itself cannot move
  EXPECT_FALSE(replaceFile(source(), target(), faults));
  EXPECT_EQ(readText(target()), "running");
  EXPECT_EQ(readText(source()), "new");
  EXPECT_FALSE(fs::exists(alt()));
}

// The program that runs is replaced by its new version, which must still start. The new one
// carries bytes at its end that the old one lacks, and finds them in its own file.
TEST_F(ReplaceFileTest, RunningProgramIsReplacedAndTheNewOneStarts) {
  const fs::path program = dir() / platform::kUpdaterProgramName;
  fs::copy_file(kHelper, program);
  test::ChildProcess running({platform::pathToUtf8(program), "sleep", "30000"});
  // Waits for the helper's own output, so that the program is really executing when it is replaced
  // and not merely being started.
  ASSERT_TRUE(running.waitForOutput(
      [](std::string_view out) { return out.find("started") != std::string_view::npos; },
      std::chrono::seconds(30)));

  const std::string marker = "the new version";
  fs::copy_file(kHelper, source());
  {
    // Appending keeps the copy runnable, because the system's loader ignores bytes after the end
    // of the program's image.
    std::ofstream out(source(), std::ios::binary | std::ios::app);
    out << marker;
  }
  // The new program can therefore start only if replaceFile hands on the execute bit of the old
  // one.
  setMode(source(), 0644);  // staged objects are written as plain files
  EXPECT_TRUE(replaceFile(source(), program));

  // The helper exits with 0 if its own file ends with the marker, which proves that the path now
  // starts the new content and not the old program still in memory.
  const test::ProgramResult fresh =
      test::runProgram({platform::pathToUtf8(program), "ends-with", marker});
  EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
  // The helper would otherwise sleep for its full 30000 ms and hold the test up.
  running.kill(test::kKillSignal);
  running.wait();
}

// --- applyStaging and pending replacements ------------------------------------------------

class ApplyStagingTest : public ::testing::Test {
 protected:
  fs::path install() const { return scratch_.path(); }
  // Staged files keep their path relative to the installation, so the same string names a file in
  // both places.
  fs::path staged(const std::string& path) const { return stagingDir(install()) / path; }
  void stage(const std::string& path, const std::string& content) {
    writeText(staged(path), content);
  }
  // Turns an event into one line, "kind file done/total message". The kind is printed as its
  // number, so the expected texts also pin the enum's values: 4 for an apply event, 5 for a
  // launcher update. The callback writes into the fixture and must not outlive it.
  ProgressCallback recorder() {
    return [this](const ProgressEvent& event) {
      events_.push_back(std::to_string(static_cast<int32_t>(event.kind)) + " " + event.file + " " +
                        std::to_string(event.bytesDone) + "/" + std::to_string(event.bytesTotal) +
                        " " + event.message);
    };
  }
  std::string pendingText() const { return readText(install() / "pending-replace.json"); }

  ScratchFolder scratch_;
  Strings events_;
};

TEST_F(ApplyStagingTest, MovesEveryFileInOrderWithAnApplyEventEach) {
  stage("data/a.pak", "a");
  stage("b.txt", "b");
  writeText(install() / "b.txt", "old b");
  // "data/a.pak" comes before "b.txt" although it sorts after it, so the expected events show that
  // the order of the list is kept.
  ApplyOutcome outcome = applyStaging(install(), {"data/a.pak", "b.txt"}, recorder());
  EXPECT_FALSE(outcome.restartNeeded);
  EXPECT_TRUE(outcome.pending.empty());
  EXPECT_EQ(events_, Strings({"4 data/a.pak 0/0 apply", "4 b.txt 0/0 apply"}));
  EXPECT_EQ(readText(install() / "data" / "a.pak"), "a");
  EXPECT_EQ(readText(install() / "b.txt"), "b");
  EXPECT_FALSE(fs::exists(install() / "pending-replace.json"));
}

// On Linux a backslash is an ordinary character in a file name, so the path has to be converted
// before the staged file is looked up and not just for the event.
TEST_F(ApplyStagingTest, BackslashPathsAreReportedWithSlashes) {
  stage("data/a.pak", "a");
  applyStaging(install(), {"data\\a.pak"}, recorder());
  EXPECT_EQ(events_, Strings({"4 data/a.pak 0/0 apply"}));
  EXPECT_EQ(readText(install() / "data" / "a.pak"), "a");
}

// The apply goes file by file without undoing anything: "first" stays installed, "third" stays
// staged, and the missing file stops the run before its own event, which leaves a single event.
TEST_F(ApplyStagingTest, MissingStagedFileStopsWithEarlierFilesInPlace) {
  stage("first", "1");
  stage("third", "3");
  try {
    applyStaging(install(), {"first", "second", "third"}, recorder());
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "missing staged file: second");
  }
  EXPECT_EQ(readText(install() / "first"), "1");
  EXPECT_EQ(readText(staged("third")), "3");
  EXPECT_EQ(events_.size(), 1u);
}

// A file that cannot be replaced does not stop the others. It is listed in the outcome and in the
// pending file, and its staged copy must stay where it is, because the pending item points to it.
TEST_F(ApplyStagingTest, FileThatCannotBeReplacedIsPostponed) {
  FaultFileSystem faults;
  stage("mirel-launcher", "new launcher");
  stage("data/a.pak", "a");
  writeText(install() / "mirel-launcher", "running launcher");
  faults.markInUse(install() / "mirel-launcher", /*movable=*/false);
  ApplyOutcome outcome =
      applyStaging(install(), {"mirel-launcher", "data/a.pak"}, recorder(), faults);
  EXPECT_TRUE(outcome.restartNeeded);
  ASSERT_EQ(outcome.pending.size(), 1u);
  EXPECT_EQ(outcome.pending[0].from, staged("mirel-launcher"));
  EXPECT_EQ(outcome.pending[0].to, install() / "mirel-launcher");
  EXPECT_EQ(readText(install() / "mirel-launcher"), "running launcher");
  EXPECT_EQ(readText(install() / "data" / "a.pak"), "a");
  // The exact text of the file: keys in alphabetical order, two spaces of indentation, no line end
  // at the close. There is no "sha256" key because applyStaging was given no hash here, and an
  // empty hash is left out.
  EXPECT_EQ(pendingText(),
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"from\": " +
                jsonText(staged("mirel-launcher")) +
                ",\n"
                "      \"to\": " +
                jsonText(install() / "mirel-launcher") +
                "\n"
                "    }\n"
                "  ]\n"
                "}");
}

// If the pending file cannot be written, nobody would later know that "a" still waits in staging.
// The apply must therefore fail loudly instead of returning an outcome that asks for a restart.
TEST_F(ApplyStagingTest, PendingFileThatCannotBeWrittenFailsTheApply) {
  FaultFileSystem faults;
  stage("a", "new");
  writeText(install() / "a", "old");
  faults.markInUse(install() / "a", false);
  faults.failWritesTo(install() / "pending-replace.json");
  try {
    applyStaging(install(), {"a"}, {}, faults);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "cannot write pending-replace.json: No space left on device");
  }
  EXPECT_FALSE(fs::exists(install() / "pending-replace.json"));
  EXPECT_FALSE(fs::exists(install() / "pending-replace.json.tmp"));
  // The write goes through one temporary file whose name the fake file system recorded. It must be
  // removed on failure, along with anything under the final name.
  ASSERT_EQ(faults.temporaries().size(), 1u);
  EXPECT_FALSE(fs::exists(faults.temporaries()[0]));
}

// The real file system moves new files by folder (one query and one move each); a file
// system without a mover, like every fake, moves each by path. Both must give the same
// events, in the same order and each before its move, and the same installation.
TEST_F(ApplyStagingTest, MovesByFolderAndByPathEndTheSame) {
  struct Way {
    const char* why;
    bool byFolder;
  };
  const Way ways[] = {{"by folder (real file system)", true},
                      {"by path (a file system without a mover)", false}};
  // "./n3/e" is not in normal form: the mover refuses it and it goes by path either way.
  const Strings paths = {"n1/a", "n1/b", "bin/game", "n2/deep/c", "folder-in-the-way",
                         "t",    "n1/c", "./n3/e"};
  std::vector<std::string> listings;
  std::vector<Strings> eventLists;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.why);
    fs::remove_all(install());
    fs::create_directories(install());
    for (const std::string& path : paths) stage(path, "new " + path);
    writeText(install() / "bin/game", "old game");
    setMode(install() / "bin/game", 0755);
    fs::create_directories(install() / "folder-in-the-way");
    // Makes n1 exist beforehand, so its three files have to join a folder that already has
    // content, whereas n2 is new to the installation.
    writeText(install() / "n1/unrelated", "stays");
    test::ForwardingFileSystem byPath;
    platform::FileSystem& fileSystem = way.byFolder ? platform::defaultFileSystem() : byPath;
    // Guards the test itself: if both file systems had a mover, or neither did, the comparison
    // below would pass without comparing anything.
    ASSERT_EQ(fileSystem.openTreeMover(stagingDir(install()), install()) != nullptr, way.byFolder);

    Strings events;
    const ApplyOutcome outcome = applyStaging(
        install(), paths,
        [&](const ProgressEvent& event) {
          // Announced, not yet moved: still staged, and not at its place.
          const fs::path placed = install() / event.file;
          // Records the state of both places at the moment of the event. A missing file reads as
          // "<missing>", and a folder is marked separately because it has no text to read.
          events.push_back(event.file + " staged:" + readText(staged(event.file)) +
                           " placed:" + (fs::is_directory(placed) ? "<folder>" : readText(placed)));
        },
        fileSystem);
    EXPECT_FALSE(outcome.restartNeeded);
    Strings entries;
    for (const auto& entry : fs::recursive_directory_iterator(install())) {
      std::string line = entry.path().lexically_relative(install()).string();
      // Staging goes after the apply; a folder that moved whole leaves no empty copy there.
      if (line.rfind("update-staging", 0) == 0) continue;
      // Files are listed with content and mode, folders by name alone, so a lost execute bit or a
      // stray empty folder makes the two listings differ.
      if (entry.is_regular_file())
        line += " " + readText(entry.path()) + " " + std::to_string(modeOf(entry.path()));
      entries.push_back(line);
    }
    // A directory iterator gives entries in no fixed order, so they are sorted before the two ways
    // are compared.
    std::sort(entries.begin(), entries.end());
    std::string listing;
    for (const std::string& line : entries) listing += line + "\n";
    listings.push_back(listing);
    eventLists.push_back(events);
    EXPECT_EQ(readText(install() / "bin/game"), "new bin/game");
#ifndef _WIN32
    EXPECT_NE(modeOf(install() / "bin/game") & 0100, 0u);  // the replaced program's execute bit
#endif
    EXPECT_EQ(readText(install() / "folder-in-the-way"), "new folder-in-the-way");
    EXPECT_EQ(readText(install() / "n2/deep/c"), "new n2/deep/c");
    EXPECT_EQ(readText(install() / "n3/e"), "new ./n3/e");
    EXPECT_EQ(readText(install() / "n1/unrelated"), "stays");
  }
  ASSERT_EQ(eventLists.size(), 2u);
  // Comparing the ways with each other is not enough, as both could be wrong alike. The picked
  // entries below fix the state before a move for a new file, an old file and a folder in the way.
  EXPECT_EQ(eventLists[0], eventLists[1]);
  EXPECT_EQ(eventLists[0].front(), "n1/a staged:new n1/a placed:<missing>");
  EXPECT_EQ(eventLists[0][2], "bin/game staged:new bin/game placed:old game");
  EXPECT_EQ(eventLists[0][4], "folder-in-the-way staged:new folder-in-the-way placed:<folder>");
  EXPECT_EQ(listings[0], listings[1]);
}

// A folder the installation does not have moves in one step when its staged copy holds
// exactly the files of the apply; whatever else is in it keeps it to moves by file, so that
// nothing the apply does not name reaches the installation or leaves staging.
TEST_F(ApplyStagingTest, NewFoldersMoveWholeOnlyWithExactlyTheirFiles) {
  struct Row {
    const char* why;
    Strings paths;       // staged and applied, in this order
    Strings alsoStaged;  // staged, not applied
    Strings installed;   // in the installation before
    Strings leftStaged;  // still in staging after the apply
  };
  // The first two rows allow a whole move of "d"; the others put something in its way: an extra
  // staged file, a staged sub-folder, or a folder already installed. The test cannot see which way
  // was taken, so it checks what must hold for both: events, contents and what stays staged.
  const Row rows[] = {
      {"a new folder with just its files", {"d/a", "d/b"}, {}, {}, {}},
      {"its files between others keep their order", {"d/a", "t", "e/x", "d/b"}, {}, {}, {}},
      {"a file an earlier run postponed stays staged",
       {"d/a"},
       {"d/postponed"},
       {},
       {"d/postponed"}},
      {"a folder below it stays staged", {"d/a"}, {"d/sub/other"}, {}, {"d/sub/other"}},
      {"files of the installation stay", {"d/a"}, {}, {"d/mine"}, {}},
      {"a folder above others is not moved whole",
       {"d/a", "d/sub/b"},
       {"d/other"},
       {},
       {"d/other"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(install());
    fs::create_directories(install());
    for (const std::string& path : row.paths) stage(path, "new " + path);
    for (const std::string& path : row.alsoStaged) stage(path, "other " + path);
    for (const std::string& path : row.installed) writeText(install() / path, "mine");
    Strings announced;
    applyStaging(install(), row.paths, [&](const ProgressEvent& event) {
      announced.push_back(event.file);
      // This is the condition that makes whole moves delicate. With "d/a", "t", "e/x", "d/b" the
      // folder "d" may not move at the event of "d/a", because "d/b" would then be gone from
      // staging before it is announced three events later.
      EXPECT_TRUE(fs::exists(staged(event.file))) << "moved before its event";
    });
    EXPECT_EQ(announced, row.paths);
    for (const std::string& path : row.paths) EXPECT_EQ(readText(install() / path), "new " + path);
    for (const std::string& path : row.installed) EXPECT_EQ(readText(install() / path), "mine");
    // Files the apply did not name must not slip into the installation along with their folder.
    for (const std::string& path : row.alsoStaged) {
      EXPECT_FALSE(fs::exists(install() / path)) << path;
    }
    for (const std::string& path : row.leftStaged) {
      EXPECT_EQ(readText(staged(path)), "other " + path);
    }
  }
}

// A staged entry whose status cannot be read (a link that leads to itself) stops the apply
// with the status error, the same by folder as by path.
TEST_F(ApplyStagingTest, UnreadableStagedEntryThrowsTheStatusError) {
  if (!test::canMakeSymlinks(install())) GTEST_SKIP() << test::kNoSymlinksReason;
  test::ForwardingFileSystem byPath;
  for (platform::FileSystem* fileSystem :
       {&platform::defaultFileSystem(), static_cast<platform::FileSystem*>(&byPath)}) {
    fs::remove_all(install());
    stage("first", "1");
    // The link's target is relative and so is resolved inside the staging folder, where it names
    // the link itself. Following it never ends, and the system reports too many levels of links.
    fs::create_symlink("loop", staged("loop"));
    try {
      applyStaging(install(), {"first", "loop"}, {}, *fileSystem);
      FAIL() << "no exception";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
      // The error must name the staged entry and not the target, so that the message leads to the
      // file at fault.
      EXPECT_EQ(error.path1(), staged("loop"));
    }
    // As with a missing staged file, what was applied before the error stays applied.
    EXPECT_EQ(readText(install() / "first"), "1");
  }
}

// Writing replaces the whole list. The two items of the first call are gone after the second, so a
// caller that wants to keep older items has to pass them again.
TEST_F(ApplyStagingTest, WritePendingReplacesEarlierContent) {
  writePendingReplacements(install(), {{install() / "x", install() / "y", ""},
                                       {install() / "p q", install() / "ü", ""}});
  writePendingReplacements(install(), {{install() / "a", install() / "b", ""}});
  EXPECT_EQ(pendingText(),
            "{\n  \"items\": [\n    {\n      \"from\": " + jsonText(install() / "a") +
                ",\n      \"to\": " + jsonText(install() / "b") + "\n    }\n  ]\n}");
}

// No pending file is the usual state and counts as success, so the function can be called without
// checking for the file first.
TEST_F(ApplyStagingTest, NoPendingFileMeansNothingLeft) {
  EXPECT_TRUE(applyPendingReplacements(install(), 0));
}

// When nothing remains to be done, the staging folder goes as well, including files that no item
// names.
TEST_F(ApplyStagingTest, EmptyPendingListRemovesFileAndStaging) {
  stage("leftover", "x");
  writeText(install() / "pending-replace.json", R"({"items": []})");
  EXPECT_TRUE(applyPendingReplacements(install(), 0));
  EXPECT_FALSE(fs::exists(install() / "pending-replace.json"));
  EXPECT_FALSE(fs::exists(stagingDir(install())));
}

TEST_F(ApplyStagingTest, PendingItemsAreRetriedDroppedOrKept) {
  FaultFileSystem faults;
  stage("ready", "new ready");
  stage("locked", "new locked");
  writeText(install() / "ready", "old ready");
  writeText(install() / "locked", "old locked");
  // One item for each fate: "gone" has no staged file and is dropped, "ready" is moved in, and
  // "locked" cannot be replaced yet and is kept.
  writePendingReplacements(install(),
                           {{staged("gone"), install() / "gone", sha256Hex("gone")},
                            {staged("ready"), install() / "ready", sha256Hex("new ready")},
                            {staged("locked"), install() / "locked", sha256Hex("new locked")}});
  faults.markInUse(install() / "locked", false);

  // False because of "locked" alone. The pending file is rewritten with just that item, hash
  // included, and staging must survive since the item's source lies there.
  EXPECT_FALSE(applyPendingReplacements(install(), 0, faults));
  EXPECT_EQ(readText(install() / "ready"), "new ready");
  EXPECT_EQ(readText(install() / "locked"), "old locked");
  EXPECT_FALSE(fs::exists(install() / "gone"));
  EXPECT_EQ(pendingText(),
            "{\n  \"items\": [\n    {\n      \"from\": " + jsonText(staged("locked")) +
                ",\n      \"sha256\": \"" + sha256Hex("new locked") +
                "\",\n      \"to\": " + jsonText(install() / "locked") + "\n    }\n  ]\n}");

  faults.release(install() / "locked");
  // With the target released the same call finishes the job, and only now do the pending file and
  // the staging folder disappear.
  EXPECT_TRUE(applyPendingReplacements(install(), 0, faults));
  EXPECT_EQ(readText(install() / "locked"), "new locked");
  EXPECT_FALSE(fs::exists(install() / "pending-replace.json"));
  EXPECT_FALSE(fs::exists(stagingDir(install())));
}

// Anything that can write the pending file (once, a release that shipped one) must not move
// files of the machine: only moves from the staging folder into the installation count.
TEST_F(ApplyStagingTest, PendingItemsOutsideTheirFoldersAreDroppedWithAMessage) {
  ScratchFolder outside;
  writeText(outside.path() / "victim", "the machine's own");
  const bool links = hasLinks(install());
  // A path through this link starts with the installation's folder by its text but ends outside
  // it, so comparing path texts alone would accept it.
  if (links) fs::create_directory_symlink(outside.path(), install() / "link-out");
  stage("new", "new content");
  writeText(install() / "installed.json", "{}");
  const struct {
    const char* why;
    fs::path from;
    fs::path to;
    const char* problem;
    bool throughLink = false;
  } rows[] = {
      {"source elsewhere", outside.path() / "victim", install() / "x",
       "source outside the staging folder"},
      {"source climbing out of staging", staged("../../victim"), install() / "x",
       "source outside the staging folder"},
      {"source through a link out", install() / "link-out" / "victim", install() / "x",
       "source outside the staging folder", true},
      {"target elsewhere", staged("new"), outside.path() / "victim",
       "target outside the installation"},
      {"target climbing out", staged("new"), install() / ".." / "victim",
       "target outside the installation"},
      {"target through a link out", staged("new"), install() / "link-out" / "victim",
       "target outside the installation", true},
      {"target is the installation itself", staged("new"), install(),
       "target outside the installation"},
      {"target is the record", staged("new"), install() / "installed.json",
       "names a file the updater keeps for itself"},
      {"target in the staging folder", staged("new"), staged("other"),
       "names a file the updater keeps for itself"},
      // An empty path cannot be made absolute; it used to stop every run with an exception.
      {"empty source", "", install() / "x", "source outside the staging folder"},
      {"empty target", staged("new"), "", "target outside the installation"},
      // The system reads a path up to a NUL byte: these would act on the installation and on
      // the staging folder themselves.
      {"target cut short by a NUL byte", staged("new"),
       install().string() + std::string("/\0x/game", 8), "target outside the installation"},
      {"source cut short by a NUL byte", staged("").string() + std::string("/\0x", 3),
       install() / "y", "source outside the staging folder"},
  };
  std::vector<PendingMove> items;
  Strings expected;
  for (const auto& row : rows) {
    if (row.throughLink && !links) continue;
    // The hash fits the staged file "new", so the rows with a forbidden target are refused for
    // their path and not for their content.
    items.push_back({row.from, row.to, sha256Hex("new content")});
    expected.push_back("pending replacement dropped (" + std::string(row.problem) +
                       "): " + printablePath(row.from.generic_string()) + " -> " +
                       printablePath(row.to.generic_string()));
  }
  // A proper item comes last. It shows that dropped items do not stop the ones after them, and
  // that the staged file they all name as source was left untouched.
  items.push_back({staged("new"), install() / "data" / "fine", sha256Hex("new content")});
  writePendingReplacements(install(), items);

  Strings reports;
  // True although many items were dropped: a dropped item is not kept for later. The message
  // callback is the way a caller learns of it, with one report for each item in the order of the
  // file.
  EXPECT_TRUE(applyPendingReplacements(install(), 0, platform::defaultFileSystem(), {},
                                       [&](const std::string& text) { reports.push_back(text); }));
  EXPECT_EQ(reports, expected);
  EXPECT_EQ(readText(outside.path() / "victim"), "the machine's own");
  EXPECT_EQ(readText(install() / "installed.json"), "{}");
  EXPECT_EQ(readText(install() / "data" / "fine"), "new content");
  EXPECT_FALSE(fs::exists(install() / "pending-replace.json"));
}

// A postponed replacement moves in only the content it was postponed with: whatever changed
// the staged file since (a later run's cut-off download, a hostile server's bytes) is dropped,
// reported, and leaves the record no longer vouching for the target, so the next run fetches
// it. Items of older files, without a hash, are held to the record's.
TEST_F(ApplyStagingTest, PendingItemMovesInOnlyTheContentItWasPostponedWith) {
  const std::string fresh = "the new game";
  const std::string other = "another release's game";
  // An item's own hash decides what may move in; the record's hash stands in only when the item
  // has none. The two are varied separately, so that each row shows which of them was used.
  const struct {
    const char* why;
    std::string staged;    // content of the staged source
    std::string itemHash;  // "" = an item of an older file
    std::string recorded;  // the record's hash for the target; "" = none
    bool movedIn;
    const char* problem;  // for a dropped item
  } rows[] = {
      {"the content it was postponed with", fresh, sha256Hex(fresh), sha256Hex(fresh), true,
       nullptr},
      {"cut off by a later run", fresh.substr(0, 5), sha256Hex(fresh), sha256Hex(fresh), false,
       "staged file changed"},
      {"other bytes", other, sha256Hex(fresh), sha256Hex(fresh), false, "staged file changed"},
      {"an older item, held to the record's hash", fresh, "", sha256Hex(fresh), true, nullptr},
      {"an older item the record disagrees with", other, "", sha256Hex(fresh), false,
       "staged file changed"},
      {"an older item without a record entry", fresh, "", "", false, "no content hash known"},
      {"moved in while the record names other content", fresh, sha256Hex(fresh), sha256Hex(other),
       true, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove_all(install());
    fs::create_directories(install());
    writeText(install() / "bin" / "game", "the old game");
    stage("bin/game", row.staged);
    InstalledState record;
    // An entry that has nothing to do with the item, to show that updating the record does not
    // drop its other files.
    record.files.push_back({"readme", sha256Hex("r"), 0});
    if (!row.recorded.empty()) record.files.push_back({"bin/game", row.recorded, 0});
    writeInstalledState(install(), record);
    writePendingReplacements(install(),
                             {{staged("bin/game"), install() / "bin" / "game", row.itemHash}});

    Strings reports;
    // True in every row: an item is either moved in or dropped, and both settle it. The pending
    // file and the staged copy are gone in both cases.
    EXPECT_TRUE(
        applyPendingReplacements(install(), 0, platform::defaultFileSystem(), {},
                                 [&](const std::string& text) { reports.push_back(text); }));
    EXPECT_EQ(readText(install() / "bin" / "game"), row.movedIn ? row.staged : "the old game");
    EXPECT_FALSE(fs::exists(install() / "pending-replace.json"));
    EXPECT_FALSE(fs::exists(staged("bin/game")));
    const InstalledState after = readInstalledState(install());
    const InstalledFile* game = findInstalledFile(after, "bin/game");
    const bool vouches = game != nullptr;
    // The entry stays only if the content moved in is also what the record names. In the last row
    // the new file is in place, but the record holds the hash of other content, so its entry goes
    // although the move succeeded.
    EXPECT_EQ(vouches, row.movedIn && row.recorded == sha256Hex(fresh))
        << "the record vouches only for content that is on the disk";
    EXPECT_NE(findInstalledFile(after, "readme"), nullptr) << "other entries stay";
    if (row.problem == nullptr) {
      EXPECT_TRUE(reports.empty());
    } else {
      ASSERT_EQ(reports.size(), 1u);
      // rfind with position 0 tests whether the message starts with the prefix; the paths after it
      // are not compared here.
      EXPECT_EQ(
          reports[0].rfind("pending replacement dropped (" + std::string(row.problem) + ")", 0), 0u)
          << reports[0];
    }
  }
}

// Content that cannot be understood raises an exception instead of counting as an empty list,
// since an empty list would delete the staging folder and with it files that are still needed. The
// file itself stays as it was.
TEST_F(ApplyStagingTest, MalformedPendingFilesThrow) {
  struct Row {
    const char* json;
    const char* why;
  } rows[] = {
      {"{", "syntax error"},
      {"{}", "items missing"},
      {R"({"items": {"from": "a", "to": "b"}})", "items not an array"},
      {R"({"items": [{"from": "a"}]})", "to missing"},
      {R"({"items": [{"from": 1, "to": "b"}]})", "from not a string"},
      {R"({"items": ["a"]})", "item not an object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    writeText(install() / "pending-replace.json", row.json);
    EXPECT_ANY_THROW(applyPendingReplacements(install(), 0));
    EXPECT_TRUE(fs::exists(install() / "pending-replace.json"));
  }
}

TEST_F(ApplyStagingTest, UnreadablePendingFileIsReportedAsLeftOver) {
  // A folder under the file's name gives something that exists but cannot be read as a file. That
  // must not look like a missing pending file, which would mean that nothing is left; the answer
  // is false, without an exception.
  fs::create_directories(install() / "pending-replace.json");
  EXPECT_FALSE(applyPendingReplacements(install(), 0));
}

TEST_F(ApplyStagingTest, WaitsForTheNamedProcessThenReplaces) {
  // In the third row, checks 1 to 3 find the process alive and each is followed by a sleep, and
  // check 4 finds it ended: four checks, three sleeps. In the last row 600 sleeps of 100 ms make
  // one minute, after which the replacement is tried anyway.
  struct Row {
    uint32_t pid;
    int aliveChecks;  // how many checks see the process alive; -1 = forever
    int expectedChecks;
    int expectedSleeps;
    const char* why;
  } rows[] = {
      {0, -1, 0, 0, "pid 0 does not wait"},
      {42, 0, 1, 0, "ended process: one look, no sleep"},
      {42, 3, 4, 3, "ends after three checks"},
      {42, -1, 600, 600, "never ends: one minute of 100 ms steps, then replace anyway"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    stage("a", "new");
    // Written again in each row, because the row before removed the pending file and the staging
    // folder when it succeeded.
    writePendingReplacements(install(), {{staged("a"), install() / "a", sha256Hex("new")}});
    int checks = 0;
    // The fake clock records the sleeps instead of waiting, so the row with a full minute takes no
    // real time.
    test::FakeClock clock;
    ProcessWait wait;
    wait.isAlive = [&](uint32_t pid) {
      EXPECT_EQ(pid, row.pid);
      ++checks;
      // The count already includes the current check, so 0 means that the very first look finds
      // the process ended.
      return row.aliveChecks < 0 || checks <= row.aliveChecks;
    };
    wait.clock = &clock;
    EXPECT_TRUE(applyPendingReplacements(install(), row.pid, platform::defaultFileSystem(), wait));
    EXPECT_EQ(checks, row.expectedChecks);
    const std::vector<platform::Clock::Duration> sleeps = clock.sleeps();
    EXPECT_EQ(static_cast<int>(sleeps.size()), row.expectedSleeps);
    for (const auto& sleep : sleeps) EXPECT_EQ(sleep, std::chrono::milliseconds(100));
    EXPECT_EQ(readText(install() / "a"), "new");
  }
}

TEST_F(ApplyStagingTest, WaitsForARealProcessToEnd) {
  stage("a", "new");
  writeText(install() / "a", "old");
  writePendingReplacements(install(), {{staged("a"), install() / "a", sha256Hex("new")}});
  // Taken before the start: on a busy machine the child may be half through its sleep before
  // this process runs again.
  auto start = std::chrono::steady_clock::now();
  test::ChildProcess holder({platform::pathToUtf8(kHelper), "sleep", "300"});
  const uint32_t holderId = static_cast<uint32_t>(holder.pid());
  // Its parent reaps it, as the parent of a real launcher would.
  std::thread reaper([&holder] { holder.wait(); });
  EXPECT_TRUE(applyPendingReplacements(install(), holderId));
  auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the checks, as the thread uses holder by reference and a thread must not be
  // destroyed while it can still be joined.
  reaper.join();
  // The lower bound leaves some slack below the child's sleep of 300 ms. The upper one lies well
  // under the one-minute limit, so passing both means that the end of the process stopped the wait
  // and not the limit.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(readText(install() / "a"), "new");
}

// Process id 0 stands for no process and counts as not alive, which fits the rule that waiting for
// 0 does not wait.
TEST(IsProcessAliveTest, ZeroAndOwnProcess) {
  EXPECT_FALSE(isProcessAlive(0));
  EXPECT_TRUE(isProcessAlive(platform::currentProcessId()));
}

TEST(RemoveAltFilesTest, OnlyLongAltNamesDirectlyInTheInstallation) {
  ScratchFolder scratch;
  // "a.krn-alt" is the shortest name that is removed. ".krn-alt" is the bare suffix with no name
  // before it, and "x.krn-alt.txt" has the suffix in the middle; both stay.
  for (const char* name : {"game.krn-alt", "a.krn-alt", ".krn-alt", "x.krn-alt.txt", "keep"}) {
    writeText(scratch.path() / name, "x");
  }
  writeText(scratch.path() / "sub" / "deep.krn-alt", "x");
  removeAltFiles(scratch.path());
  EXPECT_EQ(namesIn(scratch.path()), Strings({".krn-alt", "keep", "sub", "x.krn-alt.txt"}));
  // Folders below the top are not searched, so an alt file there stays.
  EXPECT_TRUE(fs::exists(scratch.path() / "sub" / "deep.krn-alt"));
  removeAltFiles(scratch.path() / "missing");  // quietly nothing
}

// --- launcher update --------------------------------------------------------------------------

class LauncherUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program lies one folder down, so tests can choose an installation that holds it directly
    // ("bin"), holds it deeper (the scratch folder itself) or does not contain it.
    exe_ = scratch_.path() / "bin" / "mirel-launcher";
    writeText(exe_, "current launcher");
    currentHash_ = sha256File(exe_);
    manifest_.version = "2.1.0";
  }
  // Short texts such as "new" or "1" serve as hashes in the tests. They only have to differ from
  // currentHash_, since no content is checked against them.
  ManifestFile entry(const std::string& path, const std::string& sha256, uint64_t size) {
    ManifestFile file;
    file.path = path;
    file.sha256 = sha256;
    file.size = size;
    return file;
  }

  ScratchFolder scratch_;
  fs::path exe_;
  std::string currentHash_;
  ReleaseManifest manifest_;
};

TEST_F(LauncherUpdateTest, OnlyTheProgramsOwnPathCounts) {
  const bool links = hasLinks(scratch_.path());
  // Asks the platform's own name comparison, so the expected result of the row with the other case
  // follows the system the test runs on.
  const bool foldsCase = platform::nameKey("A") == platform::nameKey("a");
  if (links) fs::create_directory_symlink(scratch_.path() / "bin", scratch_.path() / "bin-link");
  // The rows with "bin" and "" look for the program's path relative to the installation, so the
  // file name alone is not enough. The rows with "game" have a program outside the installation;
  // there the entry with its name at the top level counts, and one in a sub-folder still does not.
  struct Row {
    const char* installDir;  // below the scratch folder; the program is "bin/mirel-launcher"
    std::vector<ManifestFile> files;
    const char* expectedPath;  // nullptr: no update
    const char* why;
  } rows[] = {
      {"bin", {entry("data/x", "1", 1)}, nullptr, "no entry at the program's path"},
      {"bin", {entry("mirel-launcher", currentHash_, 1)}, nullptr, "same content"},
      {"bin", {entry("mirel-launcher", "new", 1)}, "mirel-launcher", "other content"},
      {"bin",
       {entry("tools/mirel-launcher", "new", 1)},
       nullptr,
       "a program of the same name in a sub-folder is another program"},
      {"bin",
       {entry("tools/mirel-launcher", "new", 1), entry("mirel-launcher", "new", 2)},
       "mirel-launcher",
       "the own path wins over an earlier namesake"},
      {"bin",
       {entry("Mirel-Launcher", "new", 1)},
       foldsCase ? "Mirel-Launcher" : nullptr,
       "another case is another file where names are exact (Linux), the program on Windows"},
      {"",
       {entry("mirel-launcher", "new", 1)},
       nullptr,
       "the program lies in bin/, not at the top"},
      {"", {entry("bin\\mirel-launcher", "new", 1)}, "bin\\mirel-launcher", "backslash folder"},
      {"", {entry("bin/./mirel-launcher", "new", 1)}, "bin/./mirel-launcher", "aliased path"},
      {"game",
       {entry("mirel-launcher", "new", 1)},
       "mirel-launcher",
       "outside the installation: the top-level copy it is deployed from"},
      {"game",
       {entry("tools/mirel-launcher", "new", 1)},
       nullptr,
       "outside the installation: still not a namesake in a sub-folder"},
      {"bin-link",
       {entry("mirel-launcher", "new", 1)},
       "mirel-launcher",
       "installation named through a link to the program's folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    if (!links && std::string_view(row.installDir) == "bin-link") continue;
    manifest_.files = row.files;
    const ManifestFile* found =
        findLauncherUpdate(manifest_, exe_, scratch_.path() / row.installDir);
    if (row.expectedPath == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      // The entry is found by a normalised comparison but returned with its path as the manifest
      // spells it, backslash or "./" included.
      EXPECT_EQ(found->path, row.expectedPath);
    }
  }
}

// The manifest carries the hash of the real launcher, yet the paths tried here are a missing file
// and a folder, for which no hash can be computed. Both must count as different, or a damaged
// launcher would be taken as up to date and not be repaired.
TEST_F(LauncherUpdateTest, MissingOrUnreadableProgramIsUpdated) {
  manifest_.files = {entry("mirel-launcher", currentHash_, 1)};
  EXPECT_NE(findLauncherUpdate(manifest_, scratch_.path() / "mirel-launcher", scratch_.path()),
            nullptr);
  fs::create_directories(scratch_.path() / "folder" / "mirel-launcher");
  EXPECT_NE(findLauncherUpdate(manifest_, scratch_.path() / "folder" / "mirel-launcher",
                               scratch_.path() / "folder"),
            nullptr);
}

TEST_F(LauncherUpdateTest, QueuesTheJobOnceAndEmitsSelfUpdate) {
  manifest_.files = {entry("mirel-launcher", "new", 77)};
  Strings events;
  ProgressCallback emit = [&](const ProgressEvent& event) {
    events.push_back(std::to_string(static_cast<int32_t>(event.kind)) + " " + event.file + " " +
                     std::to_string(event.bytesDone) + "/" + std::to_string(event.bytesTotal) +
                     " " + event.message);
  };
  JobList jobs;
  // Queues the same content under the same path first. The check must use that job instead of
  // adding a second download, and must leave it marked as executable.
  enqueueJob(jobs, "new", 77, "mirel-launcher");  // planning queued it already
  EXPECT_TRUE(checkLauncherUpdate(manifest_, exe_, exe_.parent_path(), jobs, emit));
  ASSERT_EQ(jobs.jobs.size(), 1u);
  EXPECT_TRUE(jobs.jobs[0].executable);
  // The event carries the size from the manifest as its total and the manifest's version as its
  // message.
  EXPECT_EQ(events, Strings({"5 mirel-launcher 0/77 2.1.0"}));

  JobList empty;
  // An empty callback is allowed: the job is queued just the same and no event is sent.
  EXPECT_TRUE(checkLauncherUpdate(manifest_, exe_, exe_.parent_path(), empty, {}));
  ASSERT_EQ(empty.jobs.size(), 1u);
  EXPECT_EQ(empty.jobs[0].sha256, "new");
  EXPECT_EQ(empty.jobs[0].size, 77u);

  manifest_.files = {entry("mirel-launcher", currentHash_, 77)};
  JobList none;
  EXPECT_FALSE(checkLauncherUpdate(manifest_, exe_, exe_.parent_path(), none, emit));
  EXPECT_TRUE(none.jobs.empty());
  // Still the one event from the first call, so an unchanged launcher is neither queued nor
  // announced.
  EXPECT_EQ(events.size(), 1u);
}

class DeployLauncherTest : public ::testing::Test {
 protected:
  // The installation holds version 2 and the launcher's folder version 1. The updater and the logo
  // are missing from the launcher's folder, so a deploy has to add files as well as replace them,
  // and "ui/empty" is there to show how a folder without files is treated.
  void SetUp() override {
    install_ = scratch_.path() / "game";
    folder_ = scratch_.path() / "launcher";
    writeText(install_ / kLauncher, "launcher v2");
    setMode(install_ / kLauncher, 0755);
    writeText(install_ / kUpdater, "updater v2");
    writeText(install_ / "ui" / "index.html", "page v2");
    writeText(install_ / "ui" / "img" / "logo.png", "logo v2");
    fs::create_directories(install_ / "ui" / "empty");
    writeText(folder_ / kLauncher, "launcher v1");
    setMode(folder_ / kLauncher, 0755);
    writeText(folder_ / "ui" / "index.html", "page v1");
  }

  // The programs the launcher's folder receives, as this system names them.
  const std::string kLauncher = platform::kLauncherProgramName;
  const std::string kUpdater = platform::kUpdaterProgramName;
  ScratchFolder scratch_;
  fs::path install_;
  fs::path folder_;
};

TEST_F(DeployLauncherTest, CopiesProgramsAndPagesBesideTheLauncher) {
  // The folders "ui" and "ui/img" are walked to any file in them, and "img" has to be created at
  // the destination.
  EXPECT_TRUE(deployLauncher(install_, folder_));
  EXPECT_EQ(readText(folder_ / kLauncher), "launcher v2");
#ifndef _WIN32
  EXPECT_EQ(modeOf(folder_ / kLauncher) & 0111, 0111u);
#endif
  EXPECT_EQ(readText(folder_ / kUpdater), "updater v2");
  EXPECT_EQ(readText(folder_ / "ui" / "index.html"), "page v2");
  EXPECT_EQ(readText(folder_ / "ui" / "img" / "logo.png"), "logo v2");
  EXPECT_FALSE(fs::exists(folder_ / "ui" / "empty"));                 // folders are not copied
  EXPECT_EQ(namesIn(folder_), Strings({kLauncher, kUpdater, "ui"}));  // no .krn-neu
  EXPECT_EQ(readText(install_ / kLauncher), "launcher v2");           // sources stay
}

TEST_F(DeployLauncherTest, SameFolderWrittenDifferentlyCopiesNothing) {
  const bool links = hasLinks(scratch_.path());
  if (links) fs::create_directory_symlink(install_, scratch_.path() / "link");
  // Different spellings of one folder: with a trailing slash, with ".", through a link, and by way
  // of ".." from the launcher's folder, which exists because SetUp wrote into it. Comparing the
  // texts would miss them, and the launcher would then be replaced by a copy of itself.
  fs::path spellings[] = {install_, install_ / "", install_ / "." / "", scratch_.path() / "link",
                          scratch_.path() / "launcher" / ".." / "game"};
  FaultFileSystem faults;
  faults.failAllRenames(true);  // any placement would fail
  for (const fs::path& same : spellings) {
    SCOPED_TRACE(same.string());
    if (!links && same == scratch_.path() / "link") continue;
    // True, as having nothing to copy is no failure; the empty list of renames shows that no
    // placement was even tried.
    EXPECT_TRUE(deployLauncher(install_, same, faults));
    EXPECT_TRUE(faults.renames().empty());
  }
}

TEST_F(DeployLauncherTest, LinksOutOfTheUiFolderPlaceNothingOutside) {
  if (!test::canMakeSymlinks(scratch_.path())) GTEST_SKIP() << test::kNoSymlinksReason;
  writeText(scratch_.path() / "secret", "outside");
  // Seen from "game/ui" the link's target is "../../secret". The same relative path below the new
  // "ui" folder would lead to "a/b/secret", beside the launcher's folder and outside it.
  fs::create_symlink(scratch_.path() / "secret", install_ / "ui" / "link");
  fs::path deeper = scratch_.path() / "a" / "b" / "launcher";
  EXPECT_TRUE(deployLauncher(install_, deeper));
  EXPECT_EQ(readText(deeper / "ui" / "index.html"), "page v2");
  EXPECT_FALSE(fs::exists(deeper / "ui" / "link"));
  // Only the launcher's folder may be in "a/b"; a "secret" here would mean that a resolved link
  // had carried a file out of the destination.
  EXPECT_EQ(namesIn(scratch_.path() / "a" / "b"), Strings({"launcher"}));
}

// What the installation lacks is passed over without counting as a failure, and nothing is deleted
// at the destination: the old page stays although the installation has no "ui" folder any more.
TEST_F(DeployLauncherTest, MissingPiecesAreSkipped) {
  fs::remove(install_ / kUpdater);
  fs::remove_all(install_ / "ui");
  EXPECT_TRUE(deployLauncher(install_, folder_));
  EXPECT_EQ(readText(folder_ / kLauncher), "launcher v2");
  EXPECT_FALSE(fs::exists(folder_ / kUpdater));
  EXPECT_EQ(readText(folder_ / "ui" / "index.html"), "page v1");
}

TEST_F(DeployLauncherTest, FailedPlacementIsReportedAndLeavesNoCopy) {
  FaultFileSystem faults;
  // Breaks the two steps of a placement separately: for the updater the copy to the ".krn-neu"
  // name fails, and for the page the copy works but cannot take the place of the old file.
  faults.failCopiesTo(folder_ / (kUpdater + ".krn-neu"));
  faults.markInUse(folder_ / "ui" / "index.html", false);
  // One failure makes the whole result false but does not end the deploy, so the launcher and the
  // logo are still placed. The copies under the ".krn-neu" name must be gone after either kind of
  // failure.
  EXPECT_FALSE(deployLauncher(install_, folder_, faults));
  EXPECT_EQ(readText(folder_ / kLauncher), "launcher v2");  // the rest still placed
  EXPECT_EQ(readText(folder_ / "ui" / "index.html"), "page v1");
  EXPECT_EQ(readText(folder_ / "ui" / "img" / "logo.png"), "logo v2");
  EXPECT_FALSE(fs::exists(folder_ / (kUpdater + ".krn-neu")));
  EXPECT_FALSE(fs::exists(folder_ / "ui" / "index.html.krn-neu"));
}

TEST_F(DeployLauncherTest, PlaceFileIgnoresSourcesThatAreNotFiles) {
  // placeFile reports through this flag, which the caller passes in. It starts as true and must
  // stay so, because a source that is a folder or is missing is skipped and not treated as a
  // failed copy.
  bool result = true;
  placeFile(install_ / "ui", folder_ / "x", result);
  placeFile(install_ / "missing", folder_ / "y", result);
  EXPECT_TRUE(result);
  EXPECT_FALSE(fs::exists(folder_ / "x"));
  EXPECT_FALSE(fs::exists(folder_ / "y"));
}

}  // namespace
}  // namespace mirel::engine
