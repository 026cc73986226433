/*
 * Tests the editing of an environment list and the starting of child processes. The spawning tests
 * fill a ProcessLaunch, hand it to spawnProcess with a fresh ChildProcess and an error string, and
 * check the child's state after both outcomes. A failed start must leave the child unstarted with
 * id 0 and a reason in the string; a started child is polled until it has ended and been
 * collected.
 */
#include "platform/process_spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/environment.h"
#include "platform/paths.h"
#include "support/scratch_folder.h"

namespace mirel::platform {
namespace {

// A program that starts and ends at once on every system: this test program itself, asked
// to run no test.
ProcessLaunch endingAtOnce() {
  ProcessLaunch launch;
  launch.program = executablePath();
  // Without the filter the child would run this whole suite, which spawns again.
  launch.arguments = {pathToUtf8(launch.program), "--gtest_filter=NoSuchTest.None"};
  launch.environment = environmentSnapshot();
  return launch;
}

TEST(SetEnvironmentEntry, SetsReplacesAndRemovesByExactName) {
  struct Row {
    const char* why;
    std::vector<std::string> before;
    // nullopt removes the name, while an empty string is a value and leaves "WORLD=" in the list.
    std::optional<std::string> value;
    std::vector<std::string> after;
  };
  const Row rows[] = {
      {"added at the end", {"A=1"}, "x y", {"A=1", "WORLD=x y"}},
      {"every earlier entry replaced", {"WORLD=a", "B=2", "WORLD=b"}, "c", {"B=2", "WORLD=c"}},
      {"removed", {"WORLD=a", "B=2"}, std::nullopt, {"B=2"}},
      {"a longer name with the same start stays",
       {"WORLDS=a", "WORLD_X=b"},
       std::nullopt,
       {"WORLDS=a", "WORLD_X=b"}},
      {"an empty value is still set", {}, "", {"WORLD="}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<std::string> environment = row.before;
    setEnvironmentEntry(environment, "WORLD", row.value);
    EXPECT_EQ(environment, row.after);
  }
}

TEST(SpawnProcess, ReportsWhatCannotBeStarted) {
  mirel::test::ScratchFolder folder("spawn");
  const std::filesystem::path plainFile = folder.path() / "plain.txt";
  // The temporary stream closes at the end of this statement, so the text is written before the
  // spawn is tried.
  std::ofstream(plainFile) << "not a program";
  struct Row {
    const char* why;
    std::filesystem::path program;
    std::filesystem::path workingDirectory;
  };
  const Row rows[] = {
      {"no such program", "/nonexistent/mirel", ""},
      {"not executable", plainFile, ""},
      {"no such working folder", executablePath(), "/nonexistent/folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProcessLaunch launch;
    launch.program = row.program;
    launch.arguments = {row.program.string()};
    launch.workingDirectory = row.workingDirectory;
    ChildProcess child;
    std::string error;
    EXPECT_FALSE(spawnProcess(launch, child, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.id(), 0u);
  }
}

TEST(SpawnProcess, EndedChildIsCollected) {
  ProcessLaunch launch = endingAtOnce();
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(spawnProcess(launch, child, error)) << error;
  EXPECT_TRUE(child.started());
  EXPECT_NE(child.id(), 0u);
  bool ended = false;
  // At most 500 polls 10 ms apart, about five seconds, so a hanging child fails the test instead
  // of blocking it.
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = child.collectIfEnded();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  // started() means that a child is still to be collected, not that one was ever started.
  EXPECT_FALSE(child.started());
  EXPECT_TRUE(child.collectIfEnded()) << "nothing left to collect";
}

}  // namespace
}  // namespace mirel::platform
