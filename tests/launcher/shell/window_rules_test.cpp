// The launcher's start-up rules that need no window: the command line, the window's size
// and position, the stored placement, the pages' files and URLs, which URLs a page may load,
// the screenshot file and the demo start session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "launcher/shell/command_line.h"
#include "launcher/shell/demo_start_state.h"
#include "launcher/shell/page_location.h"
#include "launcher/shell/screenshot_file.h"
#include "launcher/shell/window_placement.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"

namespace mirel::launcher::shell {
namespace {

namespace fs = std::filesystem;

TEST(CommandLine, TableOfOptions) {
  struct Case {
    std::vector<std::string> arguments;
    bool demo;
    std::string page;
    std::string screenshot;
    int32_t shotScale;
    const char* why;
  } cases[] = {
      {{"--demo"}, true, "", "", 0, "demo alone"},
      {{"--Demo"}, false, "", "", 0, "options are case-sensitive"},
      {{"--page"}, false, "", "", 0, "a value option as the last argument is ignored"},
      {{"--page", "main"}, true, "main", "", 0, "--page takes the next argument"},
      {{"--screen", "nda"}, true, "nda", "", 0, "--screen is the same"},
      {{"--page=settings"}, true, "settings", "", 0, "prefix form"},
      {{"--page", "--demo"},
       true,
       "--demo",
       "",
       0,
       "the value is consumed even if it looks like an option"},
      {{"--screenshot", "a/b.png"}, true, "", "a/b.png", 0, "screenshot path"},
      {{"--screenshot=x.bmp"}, true, "", "x.bmp", 0, "screenshot prefix form"},
      {{"--shot-scale=120"}, true, "", "", 120, "scale prefix form"},
      {{"--shot-scale", "75"}, true, "", "", 75, "scale with separate value"},
      {{"--shot-scale=abc"}, true, "", "", 0, "unparsable scale gives 0 and still demo"},
      {{"--shot-scale=150%"}, true, "", "", 150, "digits up to the first other character"},
      {{"--shot-scale"}, false, "", "", 0, "scale without value is ignored"},
      {{"stray", "--ui-root"},
       false,
       "",
       "",
       0,
       "unknown arguments and a trailing --ui-root are ignored"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    LaunchOptions options;
    LauncherSettings settings;
    EXPECT_FALSE(readCommandLine(row.arguments, options, settings));
    EXPECT_EQ(options.demoMode, row.demo);
    EXPECT_EQ(options.startPage, row.page);
    EXPECT_EQ(options.screenshotPath.string(), row.screenshot);
    EXPECT_EQ(options.shotScale, row.shotScale);
  }
}

TEST(CommandLine, ServiceAddressesGoIntoTheSettingsWithoutDemo) {
  LaunchOptions options;
  LauncherSettings settings;
  // The two addresses land in the settings, whereas the folder of --ui-root lands in the options.
  // None of the three switches demo mode on, unlike a page or screenshot option.
  EXPECT_TRUE(readCommandLine({"--account-url", "http://127.0.0.1:9", "--channel",
                               "https://example.invalid/live", "--ui-root", "/opt/ui"},
                              options, settings));
  EXPECT_EQ(settings.accountServiceUrl, "http://127.0.0.1:9");
  EXPECT_EQ(settings.liveChannelUrl, "https://example.invalid/live");
  EXPECT_EQ(options.uiRoot, fs::path("/opt/ui"));
  EXPECT_FALSE(options.demoMode);
}

TEST(WindowPlacementRules, SizeAndPosition) {
  LauncherSettings stored;
  stored.windowX = 100;
  stored.windowY = 50;
  stored.windowW = 800;
  stored.windowH = 500;
  LauncherSettings narrow = stored;
  narrow.windowW = 639;
  LauncherSettings negative = stored;
  negative.windowX = -1;
  struct Case {
    int32_t dpi, shotScale;
    bool demo;
    LauncherSettings settings;
    WindowPlacement expected;
    const char* why;
  } cases[] = {
      {96, 0, false, {}, {0, 0, 1192, 692, false}, "defaults at 96 DPI"},
      {144, 0, false, {}, {0, 0, 1788, 1038, false}, "defaults at 144 DPI"},
      {144,
       120,
       false,
       stored,
       {0, 0, 1430, 830, false},
       "screenshot scale ignores DPI and settings"},
      {96,
       49,
       true,
       stored,
       {0, 0, 1192, 692, false},
       "scale below 50: default, demo ignores settings"},
      {96, 301, true, {}, {0, 0, 1192, 692, false}, "scale above 300: default"},
      {96, 0, false, stored, {100, 50, 800, 500, true}, "stored geometry"},
      {144, 0, false, stored, {150, 75, 1200, 750, true}, "stored geometry scaled by DPI"},
      {96, 0, true, stored, {0, 0, 1192, 692, false}, "demo mode ignores stored geometry"},
      {96, 0, false, narrow, {0, 0, 1192, 692, false}, "stored width 639 gives the default"},
      {96, 0, false, negative, {0, 0, 800, 500, false}, "negative x keeps the size, centred"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    const WindowPlacement placement =
        chooseWindowPlacement(row.dpi, row.shotScale, row.demo, row.settings);
    EXPECT_EQ(placement.width, row.expected.width);
    EXPECT_EQ(placement.height, row.expected.height);
    EXPECT_EQ(placement.positionChosen, row.expected.positionChosen);
    if (placement.positionChosen) {
      EXPECT_EQ(placement.x, row.expected.x);
      EXPECT_EQ(placement.y, row.expected.y);
    }
  }
  WindowPlacement centred{0, 0, 1430, 830, false};
  centreInWorkArea(centred, ScreenRect{0, 30, 1921, 1050});
  EXPECT_EQ(centred.x, 245);  // (1921 - 1430) / 2 truncates
  EXPECT_EQ(centred.y, 140);
}

TEST(WindowPlacementRules, AWindowLargerThanTheWorkAreaIsShrunkToFit) {
  const ScreenRect fullHd{0, 0, 1920, 1080};
  struct Case {
    WindowPlacement start;
    ScreenRect workArea;
    WindowPlacement expected;
    const char* why;
  } cases[] = {
      {{0, 0, 2384, 1384, false},
       fullHd,
       {0, 0, 1860, 1080, false},
       "200 % on 1920 x 1080: the height decides"},
      {{0, 0, 1788, 1038, false}, fullHd, {0, 0, 1788, 1038, false}, "150 % fits and stays"},
      {{10, 20, 3840, 1600, true},
       fullHd,
       {0, 0, 1920, 800, false},
       "too wide: shrunk and centred again"},
      {{0, 0, 2384, 1384, false},
       {0, 0, 1000, 500},
       {0, 0, 1280, 744, false},
       "never below the minimum"},
      {{5, 6, 2384, 1384, true},
       {0, 0, 0, 0},
       {5, 6, 2384, 1384, true},
       "no work area known: unchanged"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    WindowPlacement placement = row.start;
    fitIntoWorkArea(placement, row.workArea, 1280, 744);
    EXPECT_EQ(placement.width, row.expected.width);
    EXPECT_EQ(placement.height, row.expected.height);
    EXPECT_EQ(placement.positionChosen, row.expected.positionChosen);
    if (placement.positionChosen) {
      EXPECT_EQ(placement.x, row.expected.x);
    }
  }
}

// The way back from screen pixels to 96 DPI units: at 144 DPI each value is multiplied by 96 /
// 144, so 1200 becomes 800 and 751 becomes 500.67, stored as 501. Rounding can shift a value by up
// to half a unit.
TEST(WindowPlacementRules, StoredIn96DpiUnits) {
  LauncherSettings settings;
  storePlacement(ScreenRect{151, 75, 1200, 751}, 144, settings);
  EXPECT_EQ(settings.windowX, 101);  // 100.67 rounds up
  EXPECT_EQ(settings.windowY, 50);
  EXPECT_EQ(settings.windowW, 800);
  EXPECT_EQ(settings.windowH, 501);
  EXPECT_EQ(mulDiv(1192, 120, 100), 1430);
  EXPECT_EQ(mulDiv(-3, 1, 2), -2) << "halves away from zero";
  // A divisor of zero yields -1 instead of a division error, as MulDiv does on Windows, so callers
  // must not take -1 for a computed size.
  EXPECT_EQ(mulDiv(5, 1, 0), -1);
}

// A name without a file of its own falls back to main.html. The comparison is case-sensitive, so
// "Login" falls back as well.
TEST(Pages, FilesAndUrls) {
  struct Case {
    const char* page;
    const char* file;
  } files[] = {{"login", "login.html"},       {"update", "update.html"}, {"steam", "steam.html"},
               {"settings", "settings.html"}, {"nda", "nda.html"},       {"main", "main.html"},
               {"playing", "main.html"},      {"boot", "main.html"},     {"Login", "main.html"}};
  for (const Case& row : files) {
    SCOPED_TRACE(row.page);
    EXPECT_EQ(pageFileName(row.page), row.file);
  }
  EXPECT_EQ(pageUrl("/opt/mirel/ui", "playing"), "file:///opt/mirel/ui/main.html");
  EXPECT_EQ(pageUrl("//server/share/ui", "login"), "file:////server/share/ui/login.html");
  // A drive path has no leading slash, so one is added, and the backslashes become forward
  // slashes.
  EXPECT_EQ(pageUrl("C:\\Spiele\\ui", "nda"), "file:///C:/Spiele/ui/nda.html");
  // The number sign has to be escaped, since a browser would take the rest of the URL for a
  // fragment. The umlaut stays as it is.
  EXPECT_EQ(pageUrl("/opt/my ui#1/ä", "login"), "file:///opt/my%20ui%231/ä/login.html");
}

// The decision rests on the resolved path, not on the text of the URI: escapes are decoded, ".."
// is followed and links are resolved before the place is compared with the root.
TEST(Pages, OnlyFilesInsideTheUiRootMayBeLoaded) {
  test::ScratchFolder dir("ui-root");
  // Every expected URI below is built from this canonical form; if the scratch folder itself were
  // reached through a link, the plain path would not match the resolved one.
  const fs::path root = canonicalUiRoot(dir.path() / "ui");
  fs::create_directories(root / "img");
  fs::create_directories(dir.path() / "outside");
  test::writeFile(root / "login.html", "x");
  test::writeFile(dir.path() / "outside" / "secret.html", "x");
  // The link's own path lies inside the root and only its target lies outside, so a comparison of
  // path text alone would let it through.
  fs::create_symlink(dir.path() / "outside" / "secret.html", root / "link.html");
  const std::string base = "file://" + root.string();
  struct Case {
    std::string uri;
    bool allowed;
    const char* why;
  } cases[] = {
      {base + "/login.html", true, "a page"},
      {base + "/img/logo.png", true, "a file in a subfolder"},
      {base + "/login.html#top", true, "a fragment is no other place"},
      {"file://localhost" + root.string() + "/login.html", true, "localhost is this machine"},
      {base + "/../outside/secret.html", false, "climbing out of the root"},
      {base + "/%2E%2E/outside/secret.html", false, "climbing out with escapes"},
      {base + "/link.html", false, "a link that leads outside"},
      {base, false, "the folder itself"},
      {base + "x/login.html", false, "a sibling whose name starts like the root"},
      {"file:///etc/passwd", false, "any other file"},
      {"file://evil.example/" + root.string() + "/login.html", false, "a remote host"},
      {"https://example.com/", false, "remote pages"},
      {"about:blank", false, "not a page of ours"},
      {"data:text/html,<p>x", false, "data URLs"},
      {base + "/login%00.html", false, "NUL byte"},
      {base + "/login%2.html", false, "malformed escape"},
      {"FILE://" + root.string() + "/login.html", false, "only the plain spelling"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    // The table's img/logo.png is never created and is still allowed, so the answer tells where a
    // file would be, not whether it exists. The sibling row needs a comparison by whole path
    // parts, because its text begins with the root's text.
    EXPECT_EQ(uriInsideUiRoot(row.uri, root), row.allowed) << row.uri;
  }
  EXPECT_FALSE(uriInsideUiRoot(base + "/login.html", fs::path())) << "no root, no pages";
}

TEST(Pages, UiRootOnlyBesideTheProgram) {
  test::ScratchFolder dir("ui-choice");
  const fs::path program = dir.path() / "build" / "src" / "launcher";
  fs::create_directories(program);
  const fs::path checkoutUi = dir.path() / "src" / "launcher" / "ui";
  fs::create_directories(checkoutUi);
  EXPECT_EQ(chooseUiRoot(program), canonicalUiRoot(program / "ui")) << "nothing anywhere";
  test::writeFile(checkoutUi / "login.html", "x");
  EXPECT_EQ(chooseUiRoot(program), canonicalUiRoot(program / "ui"))
      << "never a folder above the program";
  fs::create_directories(program / "ui");
  test::writeFile(program / "ui" / "login.html", "x");
  EXPECT_EQ(chooseUiRoot(program), fs::weakly_canonical(program / "ui")) << "installed beside";
}

TEST(Screenshot, BmpHeaderAndRows) {
  // 601 x 2: rows of 1803 bytes padded to 1804.
  std::string rgb;
  for (int i = 0; i < 601 * 2; ++i) rgb += std::string{char(10), char(20), char(30)};
  rgb[0] = char(200);  // first pixel red
  const std::string bmp = encodeBmp(601, 2, rgb);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
           uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24;
  };
  auto u16 = [&](size_t at) { return uint16_t(uint8_t(bmp[at]) | uint8_t(bmp[at + 1]) << 8); };
  ASSERT_EQ(bmp.size(), 54u + 1804u * 2u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(u32(2), bmp.size());
  EXPECT_EQ(u32(6), 0u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(int32_t(u32(18)), 601);
  EXPECT_EQ(int32_t(u32(22)), -2);
  EXPECT_EQ(u16(26), 1);
  EXPECT_EQ(u16(28), 24);
  EXPECT_EQ(u32(30), 0u);
  EXPECT_EQ(u32(34), 1804u * 2u);
  for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(u32(at), 0u) << at;
  EXPECT_EQ(bmp.substr(54, 6),
            (std::string{char(30), char(20), char(200), char(30), char(20), char(10)}))
      << "blue, green, red";
  EXPECT_EQ(bmp[54 + 1803], '\0') << "row padding";
  EXPECT_EQ(bmpRowStride(601), 1804);
  EXPECT_TRUE(encodeBmp(0, 2, rgb).empty());
  EXPECT_TRUE(encodeBmp(601, 3, rgb).empty()) << "too few pixels";
}

TEST(Screenshot, TargetNameAndWriting) {
  // Only the exact ending ".png" is replaced by ".bmp"; another spelling, another ending or none
  // at all leaves the path as given.
  EXPECT_EQ(screenshotTarget("shots/login.png"), fs::path("shots/login.bmp"));
  EXPECT_EQ(screenshotTarget("shots/login.PNG"), fs::path("shots/login.PNG"));
  EXPECT_EQ(screenshotTarget("shots/login.jpg"), fs::path("shots/login.jpg"));
  EXPECT_EQ(screenshotTarget("shots/login"), fs::path("shots/login"));

  test::ScratchFolder dir("shot");
  // Neither a nor b exists yet, so the writer has to create the folders itself.
  const fs::path target = dir.path() / "a" / "b" / "shot.bmp";
  EXPECT_TRUE(writeScreenshotFile(target, "BMdata"));
  EXPECT_EQ(test::readFile(target), "BMdata");
  test::writeFile(dir.path() / "file", "x");
  EXPECT_FALSE(writeScreenshotFile(dir.path() / "file" / "shot.bmp", "BMdata"))
      << "a file where the folder should be";
  // Empty data is refused before a file is created, so a failed encoding leaves no empty file
  // behind.
  EXPECT_FALSE(writeScreenshotFile(dir.path() / "empty.bmp", ""));
  EXPECT_FALSE(fs::exists(dir.path() / "empty.bmp"));
}

TEST(Screenshot, BackdropCheckerboard) {
  struct Case {
    int32_t x, y;
    bool light;
    const char* why;
  } cases[] = {{0, 0, true, "top-left square is the light one"},
               {27, 27, true, "still the first square"},
               {28, 0, false, "second column"},
               {0, 28, false, "second row"},
               {28, 28, true, "diagonal neighbour"}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    const BackdropColour colour = backdropColour(row.x, row.y);
    if (row.light) {
      EXPECT_EQ((std::array<int, 3>{colour.red, colour.green, colour.blue}),
                (std::array<int, 3>{232, 236, 242}));
    } else {
      EXPECT_EQ((std::array<int, 3>{colour.red, colour.green, colour.blue}),
                (std::array<int, 3>{210, 218, 230}));
    }
  }
}

TEST(DemoStart, SessionAndPhaseByStartPage) {
  const SessionInfo main = demoStartSession("main");
  EXPECT_EQ(main.username, "Sturmfalke");
  EXPECT_EQ(main.token.size(), 4u);
  EXPECT_TRUE(main.refreshToken.empty());
  EXPECT_TRUE(main.expiresAt.empty());
  EXPECT_TRUE(main.canUseTestChannel);
  EXPECT_FALSE(main.viaSteam);
  ASSERT_EQ(main.servers.size(), 2u);
  EXPECT_EQ(main.servers[0].name, "Vodez");
  EXPECT_EQ(main.servers[0].address, "127.0.0.1:11677");
  EXPECT_EQ(main.servers[0].kind, "live");
  EXPECT_EQ(main.servers[0].description, "Vodez-Welt");
  EXPECT_EQ(main.servers[1].name, "Vodez-Test");
  EXPECT_EQ(main.servers[1].address, "127.0.0.1:11680");
  EXPECT_EQ(main.servers[1].kind, "test");
  EXPECT_EQ(main.servers[1].description, "Testserver des Teams");
  EXPECT_FALSE(main.ndaRequired);
  EXPECT_EQ(main.ndaVersion, "");
  const SessionInfo nda = demoStartSession("nda");
  EXPECT_TRUE(nda.ndaRequired);
  EXPECT_EQ(nda.ndaVersion, "demo");
  EXPECT_EQ(nda.ndaTitle, "");

  struct Case {
    const char* page;
    Phase phase;
  } phases[] = {{"update", Phase::update}, {"steam", Phase::steam}, {"settings", Phase::settings},
                {"nda", Phase::nda},       {"main", Phase::main},   {"playing", Phase::main},
                {"login", Phase::main}};
  for (const Case& row : phases) {
    SCOPED_TRACE(row.page);
    EXPECT_EQ(demoStartPhase(row.page), row.phase);
  }
}

}  // namespace
}  // namespace mirel::launcher::shell
