#include "engine/installed_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <thread>

#include "engine/release/manifest.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/fault_file_system.h"
#include "support/scratch_folder.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using test::FaultFileSystem;
using test::readText;
using test::ScratchFolder;
using test::writeText;

// No file is a normal state, a first installation for example, and gives defaults instead of an
// exception. A file that exists but cannot be read is an error, as a later test shows.
TEST(InstalledStateTest, MissingFileIsTheEmptyState) {
  ScratchFolder scratch;
  InstalledState state = readInstalledState(scratch.path());
  EXPECT_EQ(state.protocolVersion, 1);
  EXPECT_EQ(state.channel, "");
  EXPECT_EQ(state.version, "");
  EXPECT_TRUE(state.files.empty());
}

TEST(InstalledStateTest, ReadsWhatIsThereAndDefaultsTheRest) {
  struct Row {
    const char* json;
    int32_t protocol;
    const char* channel;
    size_t files;
    uint64_t firstSize;
    const char* why;
  } rows[] = {
      {R"({"formatVersion":4})", 4, "", 0, 0, "older records name the generation formatVersion"},
      {R"({"protocolVersion":2,"formatVersion":4})", 2, "", 0, 0, "protocolVersion wins"},
      {"\xEF\xBB\xBF{\"channel\":\"live\"}", 1, "live", 0, 0, "byte-order mark skipped"},
      {R"({"files":{"path":"a"}})", 1, "", 0, 0, "files that are not an array are ignored"},
      {R"({"files":[{"path":"a","sha256":"x"}]})", 1, "", 1, 0, "size defaults to 0"},
      {R"({"files":[{"path":"a","sha256":"x","size":12,"extra":true}],"other":1})", 1, "", 1, 12,
       "unknown members ignored"},
  };
  ScratchFolder scratch;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Each row overwrites the same file, so nothing of the previous row is left to read.
    writeText(scratch.path() / "installed.json", row.json);
    InstalledState state = readInstalledState(scratch.path());
    EXPECT_EQ(state.protocolVersion, row.protocol);
    EXPECT_EQ(state.channel, row.channel);
    ASSERT_EQ(state.files.size(), row.files);
    // Rows without files have no first entry to look at.
    if (row.files > 0) {
      EXPECT_EQ(state.files[0].size, row.firstSize);
    }
  }
}

// Leniency ends at values of the wrong kind. A "files" member that is no array is ignored, but a
// bad entry inside the array fails the whole read, so no half-read list is used.
TEST(InstalledStateTest, RejectsMalformedRecords) {
  struct Row {
    const char* json;
    const char* why;
  } rows[] = {
      {"", "empty file"},
      {"{\"channel\":\"a\"} // note", "comments are not JSON"},
      {"[]", "not an object"},
      {R"({"channel":5})", "channel of the wrong type"},
      {R"({"protocolVersion":"1"})", "version as text"},
      {R"({"protocolVersion":1e20})", "version out of range"},
      {R"({"files":[{"sha256":"x"}]})", "file without path"},
      {R"({"files":[{"path":"a","sha256":7}]})", "hash of the wrong type"},
      {R"({"files":["a"]})", "file entry not an object"},
      {R"({"files":[{"path":"a","sha256":"x","size":-1}]})", "negative size"},
  };
  ScratchFolder scratch;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    writeText(scratch.path() / "installed.json", row.json);
    // Just the fact of an exception is checked, so the type may differ between syntax errors and
    // wrong values.
    EXPECT_ANY_THROW(readInstalledState(scratch.path()));
  }
}

TEST(InstalledStateTest, UnreadableRecord) {
  ScratchFolder scratch;
  // A folder under the record's name exists but cannot be read as a file. This works for root too,
  // whom missing permissions would not stop.
  fs::create_directory(scratch.path() / "installed.json");
  try {
    readInstalledState(scratch.path());
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "cannot read installed.json");
  }
}

TEST(InstalledStateTest, WritesTheExactFormat) {
  ScratchFolder scratch;
  InstalledState state;
  state.protocolVersion = 4;  // always written as 1
  state.channel = "live";
  state.version = "1.2.0";
  state.files.push_back({"data/world.pak", "ab12", 99});
  writeInstalledState(scratch.path(), state);
  // The members stand in alphabetical order, the size of 99 is left out, and no newline follows
  // the last brace.
  EXPECT_EQ(readText(scratch.path() / "installed.json"),
            "{\n"
            "  \"channel\": \"live\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"data/world.pak\",\n"
            "      \"sha256\": \"ab12\"\n"
            "    }\n"
            "  ],\n"
            "  \"protocolVersion\": 1,\n"
            "  \"version\": \"1.2.0\"\n"
            "}");
  EXPECT_FALSE(fs::exists(scratch.path() / "installed.json.tmp"));

  InstalledState back = readInstalledState(scratch.path());
  EXPECT_EQ(back.protocolVersion, 1);
  ASSERT_EQ(back.files.size(), 1u);
  EXPECT_EQ(back.files[0].path, "data/world.pak");
  EXPECT_EQ(back.files[0].size, 0u);  // sizes are not written
}

// The record is written without building a JSON document; its text must still be exactly
// what the JSON library prints for that document with an indentation of two.
TEST(InstalledStateTest, WrittenTextEqualsTheLibrarysIndentedDump) {
  struct Row {
    const char* why;
    InstalledState state;
  };
  const Row rows[] = {
      {"no files", {1, "live", "1.0", {}, ""}},
      {"empty texts", {1, "", "", {{"", "", 0}}, ""}},
      {"several files in their order",
       {1, "test", "2.0", {{"b", "11", 1}, {"a", "00", 2}, {"c/d", "22", 3}}, ""}},
      {"quotes, backslashes and control characters",
       {1, "li\"ve", "1\\0", {{"a\tb\nc\x01\x1f\"\\/", "ab", 0}}, ""}},
      {"non-ASCII text",
       {1, "Kanal ü", "1.0-β", {{"Übersicht/käfer.txt", "00", 0}, {"日本/語", "11", 0}}, ""}},
      {"the release's time", {1, "live", "3.0", {{"a", "00", 0}}, "2027-01-03T20:00:00Z"}},
      {"a time that needs escaping", {1, "live", "3.0", {}, "\"\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    nlohmann::json files = nlohmann::json::array();
    for (const InstalledFile& file : row.state.files) {
      files.push_back({{"path", file.path}, {"sha256", file.sha256}});
    }
    nlohmann::json document = {{"channel", row.state.channel},
                               {"files", files},
                               {"protocolVersion", 1},
                               {"version", row.state.version}};
    // Only when known: records of releases without one keep their bytes.
    if (!row.state.generatedUtc.empty()) document["generatedUtc"] = row.state.generatedUtc;
    EXPECT_EQ(serializeInstalledState(row.state), document.dump(2));
    const InstalledState back = parseInstalledState(serializeInstalledState(row.state));
    EXPECT_EQ(back.generatedUtc, row.state.generatedUtc);
    EXPECT_EQ(parseInstalledStateTree(serializeInstalledState(row.state)).generatedUtc,
              row.state.generatedUtc);
  }
}

TEST(InstalledStateTest, WriteCreatesTheFolderAndKeepsNonAsciiPaths) {
  ScratchFolder scratch;
  fs::path installDir = scratch.path() / "new" / "game";
  InstalledState state;
  state.files.push_back({"Übersicht/käfer.txt", "00", 0});
  state.files.push_back({"b", "11", 0});
  // Both levels, new and game, are missing and have to be created by the write.
  writeInstalledState(installDir, state);
  InstalledState back = readInstalledState(installDir);
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[0].path, "Übersicht/käfer.txt");  // insertion order kept
  EXPECT_EQ(back.files[1].path, "b");
}

TEST(InstalledStateTest, SecondRenameAfterDeletingTheOldRecord) {
  ScratchFolder scratch;
  // A rename cannot replace a folder, but the folder can be deleted when it is empty.
  fs::create_directory(scratch.path() / "installed.json");
  InstalledState state;
  state.channel = "live";
  // The first rename fails on the folder; once the empty folder is deleted, the second one
  // succeeds.
  writeInstalledState(scratch.path(), state);
  EXPECT_EQ(readInstalledState(scratch.path()).channel, "live");
}

// The temporary no longer stays behind: a failed write leaves nothing but the old state.
TEST(InstalledStateTest, RenameFailingTwiceNamesBothPathsAndRemovesTheTemporary) {
  ScratchFolder scratch;
  // The file inside keeps the folder from being deleted, so the second rename must fail like the
  // first.
  writeText(scratch.path() / "installed.json" / "blocker", "x");
  try {
    writeInstalledState(scratch.path(), InstalledState{});
    FAIL() << "no exception";
  } catch (const fs::filesystem_error& error) {
    std::string text = error.what();
    EXPECT_NE(text.find("rename"), std::string::npos) << text;
    EXPECT_NE(text.find("installed.json.tmp"), std::string::npos) << text;
    // Only the folder of the temporary is compared, because its name has a suffix after
    // installed.json.tmp that a test cannot know beforehand.
    EXPECT_EQ(error.path1().parent_path(), scratch.path());
    EXPECT_EQ(error.path2(), scratch.path() / "installed.json");
    EXPECT_FALSE(fs::exists(error.path1()));
  }
  EXPECT_EQ(readText(scratch.path() / "installed.json" / "blocker"), "x");
  // One entry is left, the folder itself, so no temporary stayed behind under any name.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

TEST(InstalledStateTest, FailedWriteLeavesTheOldRecordIntact) {
  ScratchFolder scratch;
  InstalledState old;
  old.version = "1.0";
  writeInstalledState(scratch.path(), old);
  FaultFileSystem faults;
  // The fault is registered for the final path, though the write that fails is the one to its
  // temporary.
  faults.failWritesTo(scratch.path() / "installed.json", 10);
  InstalledState fresh;
  fresh.version = "2.0";
  try {
    writeInstalledState(scratch.path(), fresh, faults);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    // The message gives the plain temporary name without its suffix, which keeps the text the same
    // for each run.
    EXPECT_STREQ(error.what(), "cannot write installed.json.tmp: No space left on device");
  }
  EXPECT_EQ(readInstalledState(scratch.path()).version, "1.0");
  EXPECT_FALSE(fs::exists(scratch.path() / "installed.json.tmp"));
  // The fault file system remembers the real name of the temporary. Checking the plain name alone
  // would prove little, since the writer does not use it.
  ASSERT_EQ(faults.temporaries().size(), 1u);
  EXPECT_FALSE(fs::exists(faults.temporaries()[0]));
}

// A writer killed between creating its temporary and the rename leaves it; the next write of
// the record (under the installation lock) removes it, and a link planted in its place is
// removed without being followed.
TEST(InstalledStateTest, WriteRemovesTemporariesOfKilledWritersAndFollowsNoLink) {
  ScratchFolder scratch;
  writeText(scratch.path() / "victim", "not the record");
  writeText(scratch.path() / "installed.json.tmp-Ab12Cd", "{\"half");
  const bool links = test::canMakeSymlinks(scratch.path());
  if (links) {
    fs::create_symlink(scratch.path() / "victim", scratch.path() / "installed.json.tmp");
    fs::create_symlink(scratch.path() / "victim", scratch.path() / "installed.json.tmp-zzzzzz");
  } else {
    std::cout << "links left out: " << test::kNoSymlinksReason << "\n";
  }
  InstalledState state;
  state.version = "3.0";
  writeInstalledState(scratch.path(), state);
  EXPECT_EQ(readInstalledState(scratch.path()).version, "3.0");
  EXPECT_EQ(readText(scratch.path() / "victim"), "not the record");
  EXPECT_FALSE(fs::exists(scratch.path() / "installed.json.tmp-Ab12Cd"));
  if (links) {
    EXPECT_FALSE(fs::is_symlink(scratch.path() / "installed.json.tmp-zzzzzz"));
    EXPECT_TRUE(fs::is_symlink(scratch.path() / "installed.json.tmp"));  // not a name of ours
  }
}

// An up-to-date run writes the same record again; it is left alone then, and rewritten as
// soon as one byte would differ.
TEST(InstalledStateTest, UnchangedRecordIsNotWrittenAgain) {
  ScratchFolder scratch;
  InstalledState state;
  state.channel = "live";
  state.version = "1.0";
  state.files = {{"Übersicht/käfer \"1\".txt", "aa", 7}, {"b", "bb", 0}};
  writeInstalledState(scratch.path(), state);
  const std::string written = readText(scratch.path() / "installed.json");

  // Every write fails now, so only a skipped write can succeed.
  FaultFileSystem faults;
  faults.failWritesTo(scratch.path() / "installed.json");
  writeInstalledState(scratch.path(), state, faults);
  InstalledState sizeOnly = state;
  sizeOnly.files[0].size = 99;  // sizes are not part of the record's text
  writeInstalledState(scratch.path(), sizeOnly, faults);
  EXPECT_EQ(readText(scratch.path() / "installed.json"), written);

  const struct {
    const char* why;
    std::string stored;  // what the record file holds before the write
  } rows[] = {
      {"one byte more", written + " "},
      {"one byte less", written.substr(0, written.size() - 1)},
      {"same length, other content", std::string(written.size(), ' ')},
      {"empty", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    writeText(scratch.path() / "installed.json", row.stored);
    EXPECT_THROW(writeInstalledState(scratch.path(), state, faults), std::runtime_error);
    writeInstalledState(scratch.path(), state);
    EXPECT_EQ(readText(scratch.path() / "installed.json"), written);
  }
}

TEST(InstalledStateTest, TemporaryThatCannotBeCreated) {
  ScratchFolder scratch;
  writeText(scratch.path() / "not-a-folder", "x");
  try {
    writeInstalledState(scratch.path() / "not-a-folder", InstalledState{});
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    // Windows reports a file in the middle of a path as a path that does not exist.
#ifdef _WIN32
    EXPECT_STREQ(error.what(), "cannot write installed.json.tmp: No such file or directory");
#else
    EXPECT_STREQ(error.what(), "cannot write installed.json.tmp: Not a directory");
#endif
  }
}

// A writer killed at any moment leaves the old or the new record, never a broken one. The
// writer (engine_test_helper) writes a big and a small record in turn until it is killed.
TEST(InstalledStateTest, KilledWriterLeavesACompleteRecord) {
  ScratchFolder scratch;
  InstalledState small;
  small.version = "small";
  writeInstalledState(scratch.path(), small);

  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    test::ChildProcess writer({MIREL_BINARY_DIR "/tests/engine/engine_test_helper" MIREL_EXE_SUFFIX,
                               "write-record", platform::pathToUtf8(scratch.path())});
    ASSERT_TRUE(writer.waitForOutput(
        [](std::string_view out) { return out.find("writing") != std::string_view::npos; },
        std::chrono::seconds(30)))
        << writer.currentOutput();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    writer.kill(test::kKillSignal);
    writer.wait();
    InstalledState state = readInstalledState(scratch.path());
    EXPECT_TRUE(state.version == "big" || state.version == "small") << state.version;
    EXPECT_EQ(state.files.size(), state.version == "big" ? 2000u : 0u);
  }
}

TEST(InstalledStateTest, FindTakesTheFirstExactMatch) {
  InstalledState state;
  state.files = {{"Data/a", "1", 0}, {"data/a", "2", 0}, {"data/a", "3", 0}};
  // Stops the test on null, before the next line follows the pointer.
  ASSERT_NE(findInstalledFile(state, "data/a"), nullptr);
  // "Data/a" differs in case and is passed over, so the first match is the second entry, with hash
  // "2".
  EXPECT_EQ(findInstalledFile(state, "data/a")->sha256, "2");
  EXPECT_EQ(findInstalledFile(state, "data\\a"), nullptr);  // no separator normalisation
  EXPECT_EQ(findInstalledFile(state, "DATA/A"), nullptr);
}

TEST(InstalledStateTest, IsFileCurrent) {
  ScratchFolder scratch;
  writeText(scratch.path() / "data" / "a.pak", "content");
  fs::create_directories(scratch.path() / "folder.pak");
  std::string good = sha256File(scratch.path() / "data" / "a.pak");
  std::string other(64, '0');
  InstalledFile recorded{"data/a.pak", good, 0};
  // Holds the same values as damagedRecord; the wanted hash makes the difference. Asked for good,
  // the record is out of date. Asked for other, the record agrees and just the content is wrong,
  // which only repair notices.
  InstalledFile stale{"data/a.pak", other, 0};
  InstalledFile missing{"data/gone.pak", good, 0};
  InstalledFile folder{"folder.pak", good, 0};
  InstalledFile damagedRecord{"data/a.pak", other, 0};

  struct Row {
    const InstalledFile* record;
    std::string wanted;
    bool repair;
    bool current;
    const char* why;
  } rows[] = {
      {nullptr, good, false, false, "no record"},
      {&stale, good, false, false, "recorded hash differs"},
      {&missing, good, false, false, "file missing on disk"},
      {&folder, good, false, true, "any existing entry counts, even a folder"},
      {&recorded, good, false, true, "record and existence suffice without repair"},
      {&damagedRecord, other, false, true, "other content is trusted without repair"},
      {&damagedRecord, other, true, false, "repair hashes the content"},
      {&recorded, good, true, true, "repair with intact content"},
  };
  // The rows follow the conditions in turn: a record, the wanted hash in it, an entry on disk and,
  // under repair, matching content. Hashing is the costly one, so an ordinary run does without it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(isFileCurrent(scratch.path(), row.record, row.wanted, row.repair), row.current);
  }
}

TEST(InstalledStateTest, IsFileCurrentUsesTheGivenHasherOnlyForRepair) {
  ScratchFolder scratch;
  writeText(scratch.path() / "a", "x");
  InstalledFile record{"a", "precomputed", 0};
  int calls = 0;
  FileHasher hasher = [&](const fs::path& path) {
    ++calls;
    EXPECT_EQ(path, scratch.path() / "a");
    // This is not the hash of "x", so a true result under repair shows that the hasher's answer
    // was the one compared.
    return std::string("precomputed");
  };
  EXPECT_TRUE(isFileCurrent(scratch.path(), &record, "precomputed", false, hasher));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(isFileCurrent(scratch.path(), &record, "precomputed", true, hasher));
  EXPECT_EQ(calls, 1);
}

// The file cannot be read (no permission, for example; root reads everything, so the hasher
// says so here): it is not current and gets replaced. Other failures still end the plan.
TEST(InstalledStateTest, AFileThatCannotBeReadIsNotCurrent) {
  ScratchFolder scratch;
  writeText(scratch.path() / "a", "x");
  InstalledFile record{"a", "wanted", 0};
  FileHasher unreadable = [](const fs::path&) -> std::string {
    throw platform::Failure(platform::FailureCode::FileSystem, "cannot open file for hashing: a",
                            EACCES);
  };
  EXPECT_FALSE(isFileCurrent(scratch.path(), &record, "wanted", true, unreadable));
  FileHasher cancelled = [](const fs::path&) -> std::string {
    throw platform::Failure(platform::FailureCode::Cancelled, "cancelled");
  };
  EXPECT_THROW(isFileCurrent(scratch.path(), &record, "wanted", true, cancelled),
               platform::Failure);
}

TEST(InstalledStateTest, ReleasePathsAcceptBothSeparators) {
  EXPECT_EQ(resolveReleasePath("/game", "data/a.pak"), fs::path("/game/data/a.pak"));
  // On this platform a backslash is an ordinary character to fs::path, so it must be converted
  // explicitly. findInstalledFile does no such conversion and compares the path as it is recorded.
  EXPECT_EQ(resolveReleasePath("/game", "data\\a.pak"), fs::path("/game/data/a.pak"));
}

}  // namespace
}  // namespace mirel::engine
