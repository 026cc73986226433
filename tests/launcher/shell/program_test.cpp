// mirel-launcher as a whole program on a virtual display: a screenshot of every page in demo
// mode (the file, the torn edge against the backdrop, a page that is not blank), a clean
// exit that leaves no process behind, and the window placement kept outside demo mode only.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/shell/command_line.h"
#include "launcher/shell/page_location.h"
#include "launcher/shell/torn_outline.h"
#include "launcher/shell/window_geometry.h"
#include "support/child_process.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"
#include "support/test_http_server.h"

namespace mirel::launcher::shell {
namespace {

namespace fs = std::filesystem;

// Both paths come from build-time macros, so the tests find the built launcher and their pages
// whatever the working directory is.
const fs::path kLauncher = fs::path(MIREL_BINARY_DIR) / "src/launcher/mirel-launcher";
const fs::path kTestPages = fs::path(MIREL_SOURCE_DIR) / "tests/launcher/shell/pages";

std::vector<const char*> pageNames() {
  std::vector<const char*> names;
  for (const Page& page : kPages) names.push_back(page.name);
  return names;
}

// The pages the launcher ships when they are there, else a stand-in set with the same names.
fs::path demoPages(const fs::path& scratch) {
  const fs::path shipped = fs::path(MIREL_SOURCE_DIR) / "src/launcher/ui";
  if (fs::exists(shipped / "login.html") && fs::exists(shipped / "main.html")) return shipped;
  const fs::path folder = scratch / "ui";
  for (const Page& page : kPages) {
    const std::string name = page.name;
    test::writeFile(
        folder / page.file,
        std::string("<!doctype html><html><body style='margin:0'>"
                    "<div class='torn' style='position:absolute;left:0;top:0;width:1192px;"
                    "height:692px;background:#6b3f24;color:#f4e4c1;font:40px sans-serif'>"
                    "<p style='margin:120px'>Seite ") +
            name +
            "</p></div><script>window.__MIREL_APPLY_TORN();"
            "window.mirelPost({type:'ready'});</script></body></html>");
  }
  return folder;
}

// Processes of the session the launcher led (its web processes included).
std::vector<pid_t> sessionMembers(pid_t session) {
  std::vector<pid_t> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test::readFile(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the command: state, parent, group, session.
    char state = 0;
    int parent = 0, group = 0, sessionId = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &parent, &group,
                    &sessionId) == 4 &&
        sessionId == session && state != 'Z') {
      members.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return members;
}

struct LauncherRun {
  test::ProgramResult result;
  std::vector<pid_t> leftBehind;
};

// Runs the launcher as the leader of its own session and waits until that session is empty.
LauncherRun runLauncher(const std::vector<std::string>& arguments, const fs::path& home,
                        const std::vector<std::string>& environment = {}) {
  std::vector<std::string> argv{"setsid", kLauncher.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  test::ProgramOptions options;
  options.setEnvironment = {
      "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_DATA_HOME=" + (home / "data").string()};
  options.setEnvironment.insert(options.setEnvironment.end(), environment.begin(),
                                environment.end());
  options.timeLimit = std::chrono::milliseconds(60000);
  test::ChildProcess child(argv, options);
  const pid_t session = child.pid();
  LauncherRun run;
  run.result = child.wait();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    run.leftBehind = sessionMembers(session);
    if (run.leftBehind.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return run;
}

// Reads four bytes, lowest first: A8 04 00 00 gives 0x04A8, which is 1192. The casts to uint8_t
// keep bytes above 7F from being sign-extended. The caller must make sure that at + 3 lies within
// the text.
uint32_t readUint32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
         uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// The ordering lets a std::set count distinct colours.
struct Rgb {
  int red, green, blue;
  bool operator<(const Rgb& other) const {
    return std::tie(red, green, blue) < std::tie(other.red, other.green, other.blue);
  }
};

class PageScreenshot : public ::testing::TestWithParam<const char*> {};

TEST_P(PageScreenshot, ShowsThePageInTheTornWindowOverTheBackdropAndExitsCleanly) {
  const std::string page = GetParam();
  test::ScratchFolder scratch("shot");
  const fs::path ui = demoPages(scratch.path());
  const fs::path asked = scratch.path() / "shots" / (page + ".png");
  const LauncherRun run = runLauncher(
      {"--ui-root", ui.string(), "--page", page, "--screenshot", asked.string()}, scratch.path());
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_TRUE(run.leftBehind.empty())
      << run.leftBehind.size() << " processes of the launcher still run";
  EXPECT_FALSE(fs::exists(asked)) << "\".png\" becomes \".bmp\"";
  const std::string bmp = test::readFile(scratch.path() / "shots" / (page + ".bmp"));
  ASSERT_GE(bmp.size(), 54u);

  const int32_t width = int32_t(readUint32(bmp, 18));
  const int32_t height = -int32_t(readUint32(bmp, 22));
  const uint32_t stride = (uint32_t(width) * 3 + 3) / 4 * 4;
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(readUint32(bmp, 2), bmp.size());
  EXPECT_EQ(readUint32(bmp, 10), 54u);
  EXPECT_EQ(readUint32(bmp, 14), 40u);
  EXPECT_EQ(width, 1192) << "demo mode opens at the design size";
  EXPECT_EQ(height, 692) << "stored negative: rows from the top";
  EXPECT_EQ(readUint32(bmp, 26) & 0xFFFF, 1u);
  EXPECT_EQ(readUint32(bmp, 28) & 0xFFFF, 24u);
  EXPECT_EQ(readUint32(bmp, 30), 0u);
  ASSERT_EQ(bmp.size(), 54u + stride * uint32_t(height));

  auto pixel = [&](int x, int y) {
    const size_t at = 54 + size_t(y) * stride + size_t(x) * 3;
    return Rgb{uint8_t(bmp[at + 2]), uint8_t(bmp[at + 1]), uint8_t(bmp[at])};
  };
  auto isBackdrop = [](const Rgb& c) {
    return (c.red == 232 && c.green == 236 && c.blue == 242) ||
           (c.red == 210 && c.green == 218 && c.blue == 230);
  };
  // Outside the grown shape only the backdrop shows; well inside, only the page.
  const auto outline = transformOutline(launcherOutline(), fitDesign(1192, 692, width, height));
  // Pixel (x, y) of the map below; only coordinates inside the window reach it.
  const auto at = [&](int x, int y) {
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
  };
  std::vector<char> inside(at(0, height), 0);
  for (const PixelRun& pixels : polygonPixelRuns(outline, width, height, FillRule::kEvenOdd)) {
    std::fill_n(inside.begin() + static_cast<std::ptrdiff_t>(at(pixels.x, pixels.y)), pixels.width,
                1);
  }
  auto insideAt = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < width && y < height && inside[at(x, y)] != 0;
  };
  int backdropOutside = 0, outside = 0, backdropInside = 0;
  std::set<Rgb> pageColours;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
      bool nearEdge = false;
      for (int dy = -4; dy <= 4 && !nearEdge; dy += 2) {
        for (int dx = -4; dx <= 4 && !nearEdge; dx += 2)
          nearEdge = insideAt(x + dx, y + dy) != insideAt(x, y);
      }
      if (nearEdge) continue;
      if (!insideAt(x, y)) {
        ++outside;
        if (isBackdrop(pixel(x, y))) {
          ++backdropOutside;
        } else {
          ADD_FAILURE() << "not the backdrop at " << x << "," << y << ": " << pixel(x, y).red << " "
                        << pixel(x, y).green << " " << pixel(x, y).blue;
        }
      } else {
        backdropInside += isBackdrop(pixel(x, y));
        pageColours.insert(pixel(x, y));
      }
    }
  }
  EXPECT_GT(outside, 5000);
  EXPECT_EQ(backdropOutside, outside) << "the torn margin shows the checkerboard";
  EXPECT_EQ(backdropInside, 0) << "the page covers the whole shape";
  EXPECT_GE(pageColours.size(), 8u)
      << "the page is not blank; first colour "
      << (pageColours.empty() ? -1 : pageColours.begin()->red) << " "
      << (pageColours.empty() ? -1 : pageColours.begin()->green) << " "
      << (pageColours.empty() ? -1 : pageColours.begin()->blue);
}

INSTANTIATE_TEST_SUITE_P(EveryPage, PageScreenshot, ::testing::ValuesIn(pageNames()));

TEST(LauncherProgram, ScreenshotScaleSizesTheWindowAndOtherExtensionsStay) {
  test::ScratchFolder scratch("scaled");
  const fs::path shot = scratch.path() / "scaled.PNG";
  const LauncherRun run = runLauncher({"--ui-root", demoPages(scratch.path()).string(),
                                       "--shot-scale=120", "--screenshot=" + shot.string()},
                                      scratch.path());
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  const std::string bmp = test::readFile(shot);
  ASSERT_GE(bmp.size(), 54u) << "\".PNG\" is not \".png\": the name stays";
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(int32_t(readUint32(bmp, 18)), 1430);
  EXPECT_EQ(int32_t(readUint32(bmp, 22)), -830);
  EXPECT_EQ(bmp.size(), 54u + 4292u * 830u);
}

TEST(LauncherProgram, KeepsThePlacementWhenClosedButNotInDemoMode) {
  test::ScratchFolder scratch("placement");
  const fs::path ui = kTestPages / "closing";
  const fs::path settingsFile = scratch.path() / "config" / "mirel-launcher" / "settings.json";

  const LauncherRun demo = runLauncher({"--ui-root", ui.string(), "--demo"}, scratch.path());
  ASSERT_EQ(demo.result.exitCode, 0) << demo.result.err;
  EXPECT_FALSE(fs::exists(settingsFile)) << "demo mode saves nothing";

  const LauncherRun normal = runLauncher({"--ui-root", ui.string()}, scratch.path());
  ASSERT_EQ(normal.result.exitCode, 0) << normal.result.err;
  EXPECT_TRUE(normal.leftBehind.empty());
  const nlohmann::json settings =
      nlohmann::json::parse(test::readFile(settingsFile), nullptr, false);
  ASSERT_TRUE(settings.is_object()) << test::readFile(settingsFile);
  EXPECT_EQ(settings["windowX"], (1920 - 1192) / 2);
  EXPECT_EQ(settings["windowY"], (1080 - 692) / 2);
  EXPECT_EQ(settings["windowW"], 1192);
  EXPECT_EQ(settings["windowH"], 692);
}

// A pending crash report the player agreed to send once for all, whose meta is nested deep
// enough to overflow a recursive writer, against a service that takes the upload and never
// answers: the launcher starts, and its window still closes at once.
TEST(LauncherProgram, AHostileCrashReportNeitherCrashesNorFreezesTheWindow) {
  test::ScratchFolder scratch("crash");
  test::TestHttpServer service([](const test::TestRequest&) {
    test::TestResponse answer = test::respond(201, "{}");
    answer.delayBeforeAnswer = std::chrono::minutes(10);
    return answer;
  });
  const fs::path client = scratch.path() / "config" / "mirel-client";
  test::writeFile(client / "crash-consent.txt", "always");
  test::writeFile(
      client / "crashes" / "r1" / "meta.json",
      R"({"buildId":"b","deep":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
  test::writeFile(client / "crashes" / "r1" / "minidump.dmp", "MDMP");
  test::writeFile(scratch.path() / "config" / "mirel-launcher" / "settings.json",
                  nlohmann::json({{"crashUploadUrl", service.url("/crash")}}).dump());

  const LauncherRun run =
      runLauncher({"--ui-root", (kTestPages / "closing").string()}, scratch.path());
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_TRUE(run.leftBehind.empty());
  EXPECT_FALSE(fs::exists(client / "crashes" / "r1" / "uploaded.flag")) << "never confirmed";
  service.stop();
  ASSERT_FALSE(service.requests().empty()) << "the upload was under way when the window closed";
  EXPECT_NE(service.requests()[0].body.find(std::string(100000, '[')), std::string::npos)
      << "the meta went as it was";
}

// A channel whose theme never comes: the refresh it started does not keep the launcher alive
// after its window closed (the bound is far below the refresh's own deadlines of a minute
// and more, far above what a close takes).
TEST(LauncherProgram, ClosingEndsAThemeRefreshThatNeverEnds) {
  test::ScratchFolder scratch("theme");
  test::TestHttpServer channel([](const test::TestRequest&) {
    test::TestResponse answer = test::respond(200, "{}");
    answer.delayBeforeAnswer = std::chrono::minutes(10);
    return answer;
  });
  test::writeFile(scratch.path() / "config" / "mirel-launcher" / "settings.json",
                  nlohmann::json({{"liveChannelUrl", channel.url("/live/")}}).dump());
  const auto start = std::chrono::steady_clock::now();
  const LauncherRun run =
      runLauncher({"--ui-root", (kTestPages / "closing").string()}, scratch.path());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_TRUE(run.leftBehind.empty());
  EXPECT_LT(took, std::chrono::seconds(30));
  channel.stop();
  ASSERT_FALSE(channel.requests().empty()) << "the refresh was under way when the window closed";
  EXPECT_EQ(channel.requests()[0].target, "/live/theme.json");
}

// Without its pages the launcher says so in German and ends with an error, instead of a blank
// window (or a blank screenshot) and exit 0; and it takes no pages from outside its folder.
TEST(LauncherProgram, MissingPagesAreAnErrorNotABlankWindow) {
  test::ScratchFolder scratch("nopages");
  const fs::path empty = scratch.path() / "empty-ui";
  fs::create_directories(empty);
  const fs::path shot = scratch.path() / "shot.bmp";
  const LauncherRun run =
      runLauncher({"--ui-root", empty.string(), "--screenshot", shot.string()}, scratch.path());
  EXPECT_EQ(run.result.exitCode, 2) << "the exit code of missing pages";
  EXPECT_NE(run.result.err.find("Die Seiten des Launchers fehlen"), std::string::npos)
      << run.result.err;
  EXPECT_NE(run.result.err.find((empty / "login.html").string()), std::string::npos)
      << run.result.err;
  EXPECT_FALSE(fs::exists(shot));
  EXPECT_TRUE(run.leftBehind.empty());
}

// The build tree holds its own copy of the pages beside the program.
TEST(LauncherProgram, TheBuildTreeHasThePagesBesideTheProgram) {
  const fs::path beside = kLauncher.parent_path() / "ui";
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    EXPECT_EQ(test::readFile(beside / page.file),
              test::readFile(fs::path(MIREL_SOURCE_DIR) / "src/launcher/ui" / page.file));
  }
}

// At 200 % the window's natural size (2384 x 1384) is larger than a 1920 x 1080 screen: it
// opens shrunk to fit, and that is what it keeps.
TEST(LauncherProgram, At200PercentTheWindowFitsA1920By1080Screen) {
  test::ScratchFolder scratch("fits");
  const fs::path settingsFile = scratch.path() / "config" / "mirel-launcher" / "settings.json";
  const LauncherRun run = runLauncher({"--ui-root", (kTestPages / "closing").string()},
                                      scratch.path(), {"GDK_SCALE=2"});
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  const nlohmann::json settings =
      nlohmann::json::parse(test::readFile(settingsFile), nullptr, false);
  ASSERT_TRUE(settings.is_object()) << test::readFile(settingsFile);
  // Stored in 96-DPI units: half the screen's pixels at a scale of 2.
  EXPECT_LE(settings["windowW"].get<int>(), 960);
  EXPECT_LE(settings["windowH"].get<int>(), 540);
  EXPECT_GE(settings["windowX"].get<int>(), 0);
  EXPECT_GE(settings["windowY"].get<int>(), 0);
  EXPECT_LE(settings["windowX"].get<int>() + settings["windowW"].get<int>(), 960);
  EXPECT_LE(settings["windowY"].get<int>() + settings["windowH"].get<int>(), 540);
  EXPECT_GE(settings["windowW"].get<int>(), 900) << "shrunk to fit, not further";
}

// A machine without a display: help and version still answer, and the plain start says why
// it cannot open its window instead of ending in silence.
TEST(LauncherProgram, WithoutADisplayHelpAndVersionAnswerAndTheStartSaysWhy) {
  test::ProgramOptions headless;
  headless.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
  const test::ProgramResult help = test::runProgram({kLauncher.string(), "--help"}, headless);
  EXPECT_EQ(help.exitCode, 0) << help.err;
  for (const char* option : {"--demo", "--page", "--screenshot", "--shot-scale", "--account-url",
                             "--channel", "--ui-root", "--version", "--help"}) {
    EXPECT_NE(help.out.find(std::string("  ") + option + " "), std::string::npos) << option;
  }
  const test::ProgramResult version = test::runProgram({kLauncher.string(), "--version"}, headless);
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out.rfind("mirel-launcher ", 0), 0u) << version.out;

  test::ScratchFolder scratch("headless");
  test::ProgramOptions start = headless;
  start.setEnvironment = {"HOME=" + scratch.path().string(),
                          "XDG_CONFIG_HOME=" + (scratch.path() / "config").string()};
  const test::ProgramResult run = test::runProgram({kLauncher.string(), "--demo"}, start);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(run.err.find(noDisplayText()), 0u) << run.err;
}

// "cmake --install" puts a menu entry on the desktop that starts the installed launcher with
// its own icon. Only the launcher's part is installed: a tree may build nothing else.
TEST(LauncherProgram, InstallingAddsADesktopEntryWithItsIcon) {
  test::ScratchFolder prefix("install");
  const test::ProgramResult installed = test::runProgram(
      {"cmake", "--install", (fs::path(MIREL_BINARY_DIR) / "src/launcher").string(), "--prefix",
       prefix.path().string()});
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  const fs::path entry = prefix.path() / "share/applications/mirel-launcher.desktop";
  ASSERT_TRUE(fs::exists(entry)) << installed.out;
  const std::string text = test::readFile(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  for (const char* line :
       {"\nType=Application\n", "\nExec=mirel-launcher\n", "\nIcon=mirel-launcher\n",
        "\nCategories=Game;\n", "\nTerminal=false\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(fs::exists(prefix.path() / "bin/mirel-launcher"))
      << "Exec names the installed program";
  const std::string icon = test::readFile(prefix.path() / "share/pixmaps/mirel-launcher.png");
  EXPECT_EQ(icon,
            test::readFile(fs::path(MIREL_SOURCE_DIR) / "src/launcher/ui/assets/vmq-logo.png"));
}

}  // namespace
}  // namespace mirel::launcher::shell
