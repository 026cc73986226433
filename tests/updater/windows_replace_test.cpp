// Replacing files that are in use, for real: mirel-update.exe under Wine updates an
// installation while a Windows program runs from it or holds one of its files without
// sharing. Only in the Windows job of scripts/test (MIREL_WINDOWS_UPDATER and
// MIREL_WINDOWS_FILE_HOLDER name the two programs); elsewhere the cases skip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/scratch_folder.h"
#include "updater/e2e_support.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns an empty string when the variable is unset, so SetUp can treat unset and empty alike.
std::string holderProgram() {
  const char* holder = std::getenv("MIREL_WINDOWS_FILE_HOLDER");
  return holder != nullptr ? holder : "";
}

// Creates the folder and hands the path back, so that www can exist on disk by the time server,
// declared after it, is constructed with it.
fs::path makeFolder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

class WindowsReplacement : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and the test body does not run. The members below are
  // constructed before SetUp, so a skipped case still builds the scratch folder, the keys and the
  // server.
  void SetUp() override {
    if (!updaterIsWindows() || holderProgram().empty()) {
      GTEST_SKIP() << "needs mirel-update.exe and the file holder under Wine (the Windows job of "
                      "scripts/test)";
    }
    holderBytes = readFile(holderProgram());
  }

  // Must stay the first member: the paths below are derived from it during construction, and
  // destruction in reverse order ends server and studio before work.
  ScratchFolder work{"windows-replace"};
  fs::path www = makeFolder(work.path() / "www");
  // Only the path is formed here; the first update() is given a folder that the fixture has not
  // created.
  fs::path install = work.path() / "install";
  Studio studio{work.path() / "keys"};
  NginxServer server{www};
  std::string holderBytes;

  void publish(const std::vector<ReleaseFile>& files, const std::string& version) {
    studio.publish(www / "live", files, version, work.path() / "scratch");
  }

  ProgramResult update() {
    return runUpdater({"--channel", server.baseUrl() + "/live", "--dir", install.string(), "--key",
                       studio.publicKeyHex()});
  }

  // Starts the holder from the installation; returns its Windows process id once it holds
  // everything it was asked to.
  std::string startHolder(std::unique_ptr<ChildProcess>& holder, const fs::path& program,
                          const std::string& fileToHold = {}) {
    const char* prefix = std::getenv("MIREL_WINE_PREFIX");
    // The environment variable wins over the compiled-in MIREL_SOURCE_DIR.
    const char* source = std::getenv("MIREL_SOURCE_DIR");
    // The script gets the Wine prefix and then the program with its arguments, so the holder sees
    // ready() as argv[1] and stop() as argv[2].
    std::vector<std::string> argv = {
        std::string(source ? source : MIREL_SOURCE_DIR) + "/tests/support/with_wine.sh",
        prefix ? prefix : "", program.string(), ready().string(), stop().string()};
    if (!fileToHold.empty()) argv.push_back(fileToHold);
    holder = std::make_unique<ChildProcess>(argv);
    // Polls for up to 600 × 50 ms = 30 seconds. A holder that exits early, for example with 2
    // because the file could not be opened, is noticed only as this timeout.
    for (int step = 0; step < 600; ++step) {
      std::error_code error;
      // Both conditions matter: for a missing file file_size returns the largest value, which is
      // above 0, and sets error. Size 0 means the holder has created the file but not yet written
      // its id.
      if (fs::file_size(ready(), error) > 0 && !error) return readFile(ready());
      std::this_thread::sleep_for(50ms);
    }
    return "";
  }

  // The holder looks for the stop file every 50 ms, so wait() returns soon after the write.
  // Nothing removes the ready and stop files, so a test can use only one holder: a second would
  // find both already there.
  void stopHolder(std::unique_ptr<ChildProcess>& holder) {
    writeText(stop(), "stop");
    ProgramResult ended = holder->wait();
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
  }

  fs::path ready() const { return work.path() / "holder-ready"; }
  fs::path stop() const { return work.path() / "holder-stop"; }
};

// Covers a mapped program file: Windows allows the rename but not the overwrite, so the new
// version takes the name while the old image lives on under another one until nothing runs from
// it.
TEST_F(WindowsReplacement, RunningProgramIsMovedAsideAndRemovedByTheNextRun) {
  publish({{"holder.exe", holderBytes}, {"readme.txt", "1\n"}}, "1.0.0");
  ProgramResult first = update();
  ASSERT_EQ(first.exitCode, 0) << first.err << first.out;

  std::unique_ptr<ChildProcess> holder;
  ASSERT_FALSE(startHolder(holder, install / "holder.exe").empty())
      << "the installed holder did not start";
  // Bytes after the image's end change the file, not the program.
  const std::string newer = holderBytes + "version 2";
  // Replaces release 1.0.0 in the same channel folder while the holder still runs from the
  // installed holder.exe.
  publish({{"holder.exe", newer}, {"readme.txt", "2\n"}}, "2.0.0");
  ProgramResult second = update();
  EXPECT_EQ(second.exitCode, 0) << second.err << second.out;
  EXPECT_EQ(readFile(install / "holder.exe"), newer);
  EXPECT_EQ(readFile(install / "readme.txt"), "2\n");
  EXPECT_TRUE(fs::exists(install / "holder.exe.krn-alt"))
      << "the running program was not moved aside";
  // The holder has to end before the third update, because Windows does not delete the file of a
  // running program.
  stopHolder(holder);

  // Nothing was published since 2.0.0, so this run shows that the leftover is removed even without
  // a new release.
  ProgramResult third = update();
  EXPECT_EQ(third.exitCode, 0) << third.err << third.out;
  EXPECT_FALSE(fs::exists(install / "holder.exe.krn-alt")) << "the next run leaves the old program";
}

// Covers a file opened with share mode 0, which can be neither replaced nor renamed while the
// handle is open. The update is recorded as pending, and a separate updater process applies it
// once the holder is gone.
TEST_F(WindowsReplacement, FileHeldWithoutSharingIsPostponedAndAppliedAfterTheHolderEnds) {
  // The holder runs from outside the installation, so data.bin is the only installed file in use.
  fs::create_directories(work.path() / "tools");
  writeText(work.path() / "tools/holder.exe", holderBytes);
  publish({{"data.bin", "old data"}}, "1.0.0");
  ProgramResult first = update();
  ASSERT_EQ(first.exitCode, 0) << first.err << first.out;

  std::unique_ptr<ChildProcess> holder;
  // This is the id from GetCurrentProcessId inside Wine, not the Linux id of the child process;
  // --wait-pid below receives it.
  const std::string pid =
      startHolder(holder, work.path() / "tools/holder.exe", (install / "data.bin").string());
  ASSERT_FALSE(pid.empty()) << "the holder did not start";
  publish({{"data.bin", "new data"}}, "2.0.0");
  ProgramResult second = update();
  EXPECT_EQ(parseUpdaterOutput(second.out).status, "needs-restart") << second.err << second.out;
  EXPECT_TRUE(fs::exists(install / "pending-replace.json"));
  // The test reads as a native Linux process, so the share mode that Wine enforces among its own
  // programs does not block it.
  EXPECT_EQ(readFile(install / "data.bin"), "old data");

  // The replacement waits for the holder: started while it still runs, it finishes after.
  ChildProcess apply({std::string(std::getenv("MIREL_SOURCE_DIR") ? std::getenv("MIREL_SOURCE_DIR")
                                                                  : MIREL_SOURCE_DIR) +
                          "/tests/support/with_wine.sh",
                      std::getenv("MIREL_WINE_PREFIX"), std::getenv("MIREL_WINDOWS_UPDATER"),
                      "--apply-pending", "--dir", install.string(), "--wait-pid", pid});
  // Gives the updater a second in which a premature replacement would show; the holder is still
  // running at this point.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(readFile(install / "data.bin"), "old data") << "applied before the holder ended";
  // Stop the holder before waiting for apply: in the other order apply would wait for a process
  // that ends only at its own limit of 2400 × 50 ms = two minutes.
  stopHolder(holder);
  ProgramResult applied = apply.wait();
  EXPECT_EQ(applied.exitCode, 0) << applied.err << applied.out;
  EXPECT_EQ(readFile(install / "data.bin"), "new data");
  EXPECT_FALSE(fs::exists(install / "pending-replace.json"));
}

}  // namespace
}  // namespace mirel::test
