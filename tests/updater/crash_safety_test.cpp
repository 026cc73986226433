// mirel-update killed with SIGKILL at random moments of its runs; after every kill the record
// must still be valid, and the next complete run must leave a correct installation.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/scratch_folder.h"
#include "updater/e2e_support.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;

// Three releases that share some files, change others, and each add files of their own:
// many small files (so applying takes a while) and a few larger ones (so downloading does).
std::vector<ReleaseFile> makeRelease(uint64_t number) {
  std::vector<ReleaseFile> files;
  for (uint64_t i = 0; i < 36; ++i) {
    const bool changes = i % 3 == number % 3 || i % 7 == 0;
    const uint64_t seed = changes ? 1000 * number + i : i;
    files.push_back(
        {"data/small" + std::to_string(i) + ".pak", randomBytes(1000 + (seed % 13) * 700, seed)});
  }
  for (uint64_t i = 0; i < 2; ++i) {
    files.push_back({"data/large" + std::to_string(i) + ".pak",
                     randomBytes(400000 + i * 50000, 7000 * number + i)});
  }
  files.push_back(
      {"bin/velmora", "#!/bin/sh\necho release " + std::to_string(number) + "\n", true});
  files.push_back(
      {"extra/only-in-" + std::to_string(number) + ".txt", "release " + std::to_string(number)});
  return files;
}

// "installed.json", when present, is always a whole record: never a half-written file.
::testing::AssertionResult recordIsWhole(const fs::path& installDir) {
  const fs::path path = installDir / "installed.json";
  if (!fs::exists(path)) return ::testing::AssertionSuccess();
  try {
    const nlohmann::json record = nlohmann::json::parse(readFile(path));
    if (!record.contains("files") || !record["files"].is_array() ||
        record.value("protocolVersion", 0) != 1) {
      return ::testing::AssertionFailure() << "record without its members: " << record.dump();
    }
  } catch (const std::exception& error) {
    return ::testing::AssertionFailure() << "installed.json is not valid JSON: " << error.what();
  }
  return ::testing::AssertionSuccess();
}

TEST(UpdaterCrashSafety, EveryRunAfterAKillEndsWithACorrectInstallation) {
  ScratchFolder work("crash");
  fs::create_directories(work.path() / "www");
  Studio studio(work.path() / "keys");
  std::vector<std::vector<ReleaseFile>> releases;
  for (uint64_t number = 0; number < 3; ++number) {
    releases.push_back(makeRelease(number));
    studio.publish(work.path() / "www" / ("r" + std::to_string(number)), releases.back(),
                   std::to_string(number + 1) + ".0.0", work.path() / "scratch");
  }
  NginxServer server(work.path() / "www");
  const fs::path install = work.path() / "install";
  auto argsFor = [&](int number, bool limited) {
    std::vector<std::string> argv =
        updaterCommand({"--channel", server.baseUrl() + "/r" + std::to_string(number), "--dir",
                        install.string(), "--key", studio.publicKeyHex(), "--parallel", "3",
                        // The runs go back to older releases on purpose.
                        "--allow-downgrade"});
    if (limited) {  // about half a second for a change of release: room for the kill to land
                    // anywhere
      argv.push_back("--bandwidth");
      argv.push_back("4000000");
    }
    return argv;
  };

  // A complete run measures how long a change of release takes.
  const auto started = std::chrono::steady_clock::now();
  ProgramResult first = runProgram(argsFor(0, true));
  const auto fullRun = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  ASSERT_TRUE(installationMatches(install, releases[0], "live", "1.0.0"));
  int installed = 0;

  std::mt19937 random(20261217);  // seeded: a failure can be replayed
  int kills = 0;
  for (int attempt = 0; kills < 30 && attempt < 80; ++attempt) {
    const int target = (installed + 1 + static_cast<int>(random() % 2)) % 3;
    ChildProcess child(argsFor(target, true));
    std::string moment;
    if (attempt % 2 == 0) {
      // A moment anywhere in the run, start-up and manifest included.
      const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(fullRun) *
                         std::uniform_real_distribution<double>(0.0, 1.0)(random);
      moment = "after " + std::to_string(delay.count() / 1000) + " ms";
      std::this_thread::sleep_for(delay);
    } else {
      // Just after an event of the late phases: hash checks, applying, the final record.
      static const char* phases[] = {"verify\t", "stage\t", "apply\t", "done\t"};
      const std::string phase = phases[random() % 4];
      const int nth = 1 + static_cast<int>(random() % 20);
      moment = "after " + phase + " event #" + std::to_string(nth);
      child.waitForOutput(
          [&](std::string_view out) {
            int seen = 0;
            for (size_t at = out.find("\n" + phase); at != std::string_view::npos;
                 at = out.find("\n" + phase, at + 1)) {
              ++seen;
            }
            return seen >= nth || out.find("\ndone\t") != std::string_view::npos;
          },
          std::chrono::seconds(20));
    }
    if (!child.running()) continue;  // ended before the kill: not a kill
    child.kill(SIGKILL);
    child.wait();
    ++kills;
    SCOPED_TRACE("kill #" + std::to_string(kills) + " " + moment + " of the run to release " +
                 std::to_string(target + 1));
    ASSERT_TRUE(recordIsWhole(install));

    // The following run goes to any release, also back to the one installed before the kill.
    const int next = static_cast<int>(random() % 3);
    SCOPED_TRACE("following run to release " + std::to_string(next + 1));
    ProgramResult following = runProgram(argsFor(next, false));
    ASSERT_EQ(following.exitCode, 0) << following.out << following.err;
    ASSERT_TRUE(installationMatches(install, releases[static_cast<size_t>(next)], "live",
                                    std::to_string(next + 1) + ".0.0"));
    ASSERT_FALSE(fs::exists(install / "update-staging"));
    ASSERT_FALSE(fs::exists(install / "installed.json.tmp"));
    installed = next;
  }
  EXPECT_EQ(kills, 30);
}

}  // namespace
}  // namespace mirel::test
