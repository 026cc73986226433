// The three programs answer --version with the one version of the build, on standard output,
// without a display, a session bus or a home folder to read settings from, and without
// touching that home folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/version.h"
#include "support/child_process.h"
#include "support/scratch_folder.h"

namespace mirel::test {
namespace {

namespace fs = std::filesystem;

TEST(ProgramVersion, EveryProgramPrintsTheBuildsVersionWithoutADisplay) {
  const fs::path built(MIREL_BINARY_DIR);
  const struct {
    const char* why;
    fs::path program;
    std::string name;
  } rows[] = {
      {"the console updater", built / "src/updater/mirel-update", "mirel-update"},
      {"the studio's tool", built / "src/publisher/mirel-publish", "mirel-publish"},
#ifdef MIREL_TEST_LAUNCHER
      {"the window program answers before it looks for a display or its settings",
       built / "src/launcher/mirel-launcher", "mirel-launcher"},
#endif
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ScratchFolder home;
    ProgramOptions options;
    options.setEnvironment = {"HOME=" + home.path().string(),
                              "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                              "XDG_DATA_HOME=" + (home.path() / "data").string()};
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    const ProgramResult result = runProgram({row.program.string(), "--version"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, row.name + " " + platform::kMirelVersion + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::is_empty(home.path())) << "nothing is read or written for a version";
  }
}

}  // namespace
}  // namespace mirel::test
