/*
 * Exercises how launcher settings are loaded, completed from a distributor's defaults file, given
 * an install folder and saved again, using real files in scratch folders. Loading reports no
 * error: whatever can't be read leaves built-in values, whereas saving returns an Outcome with a
 * code and a message. The calls without a path go through the data folder, which depends on
 * process-wide environment state, so those tests set that state before the first load or save.
 * Many tests store the language "en" because the built-in value is "de", which makes a file that
 * was read distinguishable from one that was not.
 */
#include "launcher/settings/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/program_names.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"
#include "support/test_environment.h"

namespace mirel::launcher {
namespace {

using mirel::test::readFile;
using mirel::test::ScratchFolder;
using mirel::test::writeFile;

// These values are the baseline for the other tests: an expected "de", "live", 0 or -1 further
// down means the field kept its built-in value. The window position uses -1 for unset because 0 is
// a valid coordinate, while an unset size is 0.
TEST(LoadSettings, MissingFileGivesBuiltInDefaults) {
  ScratchFolder folder("launcher");
  LauncherSettings settings = loadSettings(folder / "settings.json");
  EXPECT_EQ(settings.channel, "live");
  EXPECT_EQ(settings.accountServiceUrl, "http://127.0.0.1:5188");
  EXPECT_EQ(settings.language, "de");
  EXPECT_EQ(settings.clientExe, platform::kDefaultClientExecutable);
  EXPECT_EQ(settings.installDir, "");
  EXPECT_FALSE(settings.installDirChosen);
  EXPECT_FALSE(settings.allowReleaseChange);
  EXPECT_EQ(settings.bandwidth, 0u);
  EXPECT_EQ(settings.windowX, -1);
  EXPECT_EQ(settings.windowY, -1);
  EXPECT_EQ(settings.windowW, 0);
  EXPECT_EQ(settings.windowH, 0);
}

// A wrong type ends reading without undoing it: fields taken before it stay, later ones keep their
// defaults. The order is not alphabetical, although saving sorts the keys. In the first row
// "bandwidth" and "channel" sort before "language", yet they come out as 0 and "live" because the
// bad "language" is met first.
TEST(LoadSettings, ReadsFieldsUntilTheFirstWrongType) {
  struct Row {
    const char* why;
    std::string file;
    std::string installDir;
    std::string language;
    std::string channel;
    uint64_t bandwidth;
    int32_t windowX;
    bool steamLinked;
  };
  // Clamping matters most for the unsigned bandwidth: -1 becomes 0, where wrapping would give
  // 18446744073709551615, the largest limit instead of none above zero. The byte-order mark row
  // uses an ordinary string literal because a raw one would keep \xEF as four characters instead
  // of one byte.
  const Row rows[] = {
      {"a number in language stops there: installDir from the file, later fields default",
       R"({"installDir":"/spiele/mirel","language":5,"channel":"test","bandwidth":9})",
       "/spiele/mirel", "de", "live", 0, -1, false},
      {"every field of the right type is taken",
       R"({"installDir":"/a","language":"en","channel":"test","bandwidth":9,"windowX":7,"steamLinked":true})",
       "/a", "en", "test", 9, 7, true},
      {"a boolean where a string belongs stops reading at installDir",
       R"({"installDir":true,"language":"en"})", "", "de", "live", 0, -1, false},
      {"a string where a number belongs keeps the earlier fields",
       R"({"language":"en","bandwidth":"fast","steamLinked":true})", "", "en", "live", 0, -1,
       false},
      {"null is a wrong type too", R"({"language":"en","channel":null})", "", "en", "live", 0, -1,
       false},
      {"fractions are truncated", R"({"bandwidth":1500.9,"windowX":-3.7})", "", "de", "live", 1500,
       -3, false},
      {"numbers beyond the field's range are clamped, not wrapped",
       R"({"bandwidth":-1,"windowX":99999999999})", "", "de", "live", 0, 2147483647, false},
      {"a leading byte-order mark is accepted", "\xEF\xBB\xBF{\"language\":\"en\"}", "", "en",
       "live", 0, -1, false},
      {"a document that is not an object gives the defaults", R"(["language","en"])", "", "de",
       "live", 0, -1, false},
      {"a file that is not JSON gives the defaults", "{language: en}", "", "de", "live", 0, -1,
       false},
      {"comments are not JSON", "{\"language\":\"en\" /* x */}", "", "de", "live", 0, -1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A new folder for each row keeps one row's file from being seen by the next.
    ScratchFolder folder("launcher");
    writeFile(folder / "settings.json", row.file);
    LauncherSettings settings = loadSettings(folder / "settings.json");
    EXPECT_EQ(settings.installDir, row.installDir);
    EXPECT_EQ(settings.language, row.language);
    EXPECT_EQ(settings.channel, row.channel);
    EXPECT_EQ(settings.bandwidth, row.bandwidth);
    EXPECT_EQ(settings.windowX, row.windowX);
    EXPECT_EQ(settings.steamLinked, row.steamLinked);
  }
}

// The key has the right type and is still ignored, so the selected server does not carry over from
// one run to the next through this file. The exact text expected from saving below leaves it out
// as well.
TEST(LoadSettings, SelectedServerIsNeverRead) {
  ScratchFolder folder("launcher");
  writeFile(folder / "settings.json", R"({"selectedServer":"Aschenfeld"})");
  EXPECT_EQ(loadSettings(folder / "settings.json").selectedServer, "");
}

#ifndef _WIN32  // Windows takes LOCALAPPDATA, then its known folder (user_data_root_test)
TEST(LauncherDataDir, FirstNonEmptyVariableWins) {
  struct Row {
    const char* why;
    // nullopt stands for a variable that is not set, "" for one that is set but empty. Both are
    // passed over: with XDG_CONFIG_HOME set to "" and HOME set to "/h", the result is
    // /h/.config/mirel-launcher.
    std::optional<std::string> localAppData, xdgConfigHome, home;
    std::string expected;  // "" = the temporary folder
  };
  const Row rows[] = {
      {"LOCALAPPDATA is Windows' folder and means nothing here", "/l", "/x", "/h",
       "/x/mirel-launcher"},
      {"XDG_CONFIG_HOME next", std::nullopt, "/x", "/h", "/x/mirel-launcher"},
      {"HOME with .config", std::nullopt, "", "/h", "/h/.config/mirel-launcher"},
      {"nothing set: the account's home folder, never the shared temporary folder", std::nullopt,
       std::nullopt, std::nullopt, ""},
  };
  // Looked up before the loop changes HOME, so the expected path of the last row does not come
  // from a value that this test has set.
  const std::optional<std::filesystem::path> accountHome = platform::accountHomeFolder();
  ASSERT_TRUE(accountHome.has_value());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    test::setVariable("LOCALAPPDATA", row.localAppData);
    test::setVariable("XDG_CONFIG_HOME", row.xdgConfigHome);
    test::setVariable("HOME", row.home);
    // The account's home is known only at run time and can't stand in the table, so an empty
    // expected path is replaced here by .config/mirel-launcher below that home.
    std::filesystem::path expected = row.expected.empty()
                                         ? *accountHome / ".config" / "mirel-launcher"
                                         : std::filesystem::path(row.expected);
    EXPECT_EQ(launcherDataDir(), expected);
    // The settings path must follow the same choice of folder, otherwise settings would be stored
    // apart from the launcher's other data.
    EXPECT_EQ(settingsPath(), expected / "settings.json");
  }
}
#endif

// One run of applyLauncherDefaults: the settings going in, the settings expected out and the
// expected extras. Of the settings, only the channel, the live URL and the account service URL are
// compared, so a row that expects another field to change would pass without proving it.
struct DefaultsRow {
  const char* why;
  std::string defaultsFile;
  LauncherSettings before;
  LauncherSettings after;
  DistributorDefaults extras;
};

// The channel defaults to the built-in "live", so a row that names only a URL also states that the
// channel stays unchanged.
LauncherSettings withLive(std::string url, std::string channel = "live") {
  LauncherSettings settings;
  settings.liveChannelUrl = std::move(url);
  settings.channel = std::move(channel);
  return settings;
}

LauncherSettings withAccount(std::string url) {
  LauncherSettings settings;
  settings.accountServiceUrl = std::move(url);
  return settings;
}

// An empty live URL is what marks the channel as not yet set by the user, so the order inside the
// function matters. With both fields fresh, "test" is taken first and the URL filled in
// afterwards. In the opposite order the URL would no longer be empty, and the channel would stay
// "live". The account service is different: its built-in value is not empty, so that value counts
// as unset just as "" does.
TEST(ApplyLauncherDefaults, FillsOnlyWhatTheUserHasNotSet) {
  const std::string liveAndTest =
      R"({"channel":"test","liveChannelUrl":"https://cdn.example/live"})";
  DistributorDefaults none;
  // Wrong types are handled in two ways: a bad string key is skipped on its own, while a bad
  // selfUpdate also keeps steamAppId from being read. Numbers are stricter here than in the
  // settings file, where 1500.9 is truncated to 1500: a steamAppId of 12.5 is dropped, since a
  // rounded id would name a different application. 4294967296 is 2^32, which would turn into 0 if
  // it were cut to 32 bits.
  const DefaultsRow rows[] = {
      {"fresh installation: the channel test runs before the live URL is applied, so both apply",
       liveAndTest, LauncherSettings{}, withLive("https://cdn.example/live", "test"), none},
      {"a saved live URL: neither the channel nor the URL changes", liveAndTest,
       withLive("https://mine.example/live"), withLive("https://mine.example/live"), none},
      {"a channel other than live or test is ignored", R"({"channel":"beta"})", LauncherSettings{},
       LauncherSettings{}, none},
      {"the built-in account service is replaced", R"({"accountServiceUrl":"https://acc"})",
       LauncherSettings{}, withAccount("https://acc"), none},
      {"an empty account service is replaced", R"({"accountServiceUrl":"https://acc"})",
       withAccount(""), withAccount("https://acc"), none},
      {"a user-edited account service stays", R"({"accountServiceUrl":"https://acc"})",
       withAccount("https://own"), withAccount("https://own"), none},
      {"a string key with a non-string value is skipped, later keys still apply",
       R"({"liveChannelUrl":5,"accountServiceUrl":"https://acc"})", LauncherSettings{},
       withAccount("https://acc"), none},
      {"selfUpdate false disables self-update", R"({"selfUpdate":false})", LauncherSettings{},
       LauncherSettings{}, DistributorDefaults{true, 0}},
      {"selfUpdate true changes nothing", R"({"selfUpdate":true})", LauncherSettings{},
       LauncherSettings{}, none},
      {"steamAppId 480 is kept", R"({"steamAppId":480})", LauncherSettings{}, LauncherSettings{},
       DistributorDefaults{false, 480}},
      {"a negative steamAppId has no effect", R"({"steamAppId":-5})", LauncherSettings{},
       LauncherSettings{}, none},
      {"a fractional steamAppId has no effect", R"({"steamAppId":12.5})", LauncherSettings{},
       LauncherSettings{}, none},
      {"a steamAppId beyond 32 bits has no effect", R"({"steamAppId":4294967296})",
       LauncherSettings{}, LauncherSettings{}, none},
      {"a type error in selfUpdate stops the step before steamAppId",
       R"({"selfUpdate":"no","steamAppId":480})", LauncherSettings{}, LauncherSettings{}, none},
      {"a file that is not an object applies nothing", R"(["https://acc"])", LauncherSettings{},
       LauncherSettings{}, none},
  };
  for (const DefaultsRow& row : rows) {
    SCOPED_TRACE(row.why);
    ScratchFolder folder("launcher");
    writeFile(folder / "launcher-defaults.json", row.defaultsFile);
    LauncherSettings settings = row.before;
    DistributorDefaults extras;
    // The function gets the folder, not a file, because it picks between two file names inside it.
    applyLauncherDefaults(settings, folder.path(), extras);
    EXPECT_EQ(settings.channel, row.after.channel);
    EXPECT_EQ(settings.liveChannelUrl, row.after.liveChannelUrl);
    EXPECT_EQ(settings.accountServiceUrl, row.after.accountServiceUrl);
    // The sense is inverted between file and field: "selfUpdate": false in the file becomes
    // selfUpdateDisabled = true, so a missing key and an explicit true both leave the field false.
    EXPECT_EQ(extras.selfUpdateDisabled, row.extras.selfUpdateDisabled);
    EXPECT_EQ(extras.steamAppId, row.extras.steamAppId);
  }
}

TEST(ApplyLauncherDefaults, AppliesEveryUrlKeyToEmptyFields) {
  ScratchFolder folder("launcher");
  writeFile(folder / "launcher-defaults.json",
            R"({"testChannelUrl":"https://t","crashUploadUrl":"https://c","publicKeyHex":"ab"})");
  LauncherSettings settings;
  // Set before the call to show that the rule is applied field by field: this URL survives while
  // the two empty fields beside it are filled from the same file.
  settings.crashUploadUrl = "https://mine";
  DistributorDefaults extras;
  applyLauncherDefaults(settings, folder.path(), extras);
  EXPECT_EQ(settings.testChannelUrl, "https://t");
  EXPECT_EQ(settings.crashUploadUrl, "https://mine");
  EXPECT_EQ(settings.publicKeyHex, "ab");
}

// The two files are alternatives and are never merged. Each block has its own folder, so that
// exactly the files it names are present.
TEST(ApplyLauncherDefaults, FallsBackToLauncherJsonOnlyWhenTheFirstFileIsMissing) {
  {
    ScratchFolder folder("launcher");
    writeFile(folder / "launcher.json", R"({"liveChannelUrl":"https://second"})");
    LauncherSettings settings;
    DistributorDefaults extras;
    applyLauncherDefaults(settings, folder.path(), extras);
    EXPECT_EQ(settings.liveChannelUrl, "https://second");
  }
  {
    ScratchFolder folder("launcher");
    // Broken JSON still counts as a file that is there, so launcher.json is not consulted and the
    // URL stays empty. A file that can't be read at all is treated as missing instead, as the test
    // of regular files below shows.
    writeFile(folder / "launcher-defaults.json", "{broken");
    writeFile(folder / "launcher.json", R"({"liveChannelUrl":"https://second"})");
    LauncherSettings settings;
    DistributorDefaults extras;
    applyLauncherDefaults(settings, folder.path(), extras);
    EXPECT_EQ(settings.liveChannelUrl, "");
  }
  {
    ScratchFolder folder("launcher");
    writeFile(folder / "launcher-defaults.json", R"({"liveChannelUrl":"https://first"})");
    writeFile(folder / "launcher.json", R"({"liveChannelUrl":"https://second"})");
    LauncherSettings settings;
    DistributorDefaults extras;
    applyLauncherDefaults(settings, folder.path(), extras);
    EXPECT_EQ(settings.liveChannelUrl, "https://first");
  }
}

// A stored folder is kept only if it was chosen and also exists. Otherwise the launcher's own
// folder is used when installed.json lies in it, and failing that its subfolder "Spiel", which
// need not exist yet.
TEST(ResolveInstallDir, ChosenExistingFolderStaysOtherwiseBesideTheLauncher) {
  ScratchFolder folder("launcher");
  const std::filesystem::path launcher = folder / "launcher";
  const std::filesystem::path chosen = folder / "chosen";
  std::filesystem::create_directories(launcher);
  std::filesystem::create_directories(chosen);
  struct Row {
    const char* why;
    std::string installDir;
    bool chosenFlag;
    bool installedJsonBesideLauncher;
    std::filesystem::path expected;
  };
  // The first row has installed.json in place too, which shows that a valid choice outranks an
  // installation beside the launcher.
  const Row rows[] = {
      {"a chosen existing folder stays", chosen.string(), true, true, chosen},
      {"a chosen folder that does not exist is replaced", (folder / "gone").string(), true, false,
       launcher / "Spiel"},
      {"not chosen: an existing folder is still replaced", chosen.string(), false, false,
       launcher / "Spiel"},
      {"installed.json beside the launcher: the launcher's folder", "", false, true, launcher},
      {"chosen but empty", "", true, false, launcher / "Spiel"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // All rows share these folders, so the file left by an earlier row has to go. Without this the
    // second row would find the first row's installed.json and get the launcher's folder instead
    // of "Spiel". Removing a file that is not there is no error.
    std::filesystem::remove(launcher / "installed.json");
    if (row.installedJsonBesideLauncher) writeFile(launcher / "installed.json", "{}");
    LauncherSettings settings;
    settings.installDir = row.installDir;
    settings.installDirChosen = row.chosenFlag;
    resolveInstallDir(settings, launcher);
    EXPECT_EQ(settings.installDir, row.expected.string());
    // The flag records the user's decision and is left alone even when the folder is replaced: a
    // missing chosen folder gives "Spiel" with the flag still true.
    EXPECT_EQ(settings.installDirChosen, row.chosenFlag);
  }
}

TEST(SaveSettings, WritesSortedKeysWithTwoSpacesAndNoFinalNewline) {
  ScratchFolder folder("launcher");
  // The loaded file lists its keys in another order; the saved one is sorted.
  writeFile(folder / "in.json", R"({"windowH":600,"language":"en","installDir":"/spiele/Grüße"})");
  LauncherSettings settings = loadSettings(folder / "in.json");
  // Set so that its absence from the expected text below means something.
  settings.selectedServer = "Aschenfeld";
  // The largest 64-bit value, 2^64 - 1. It would be written as -1 if it passed through a signed
  // type, and rounded up to 18446744073709551616 if it passed through a double.
  settings.bandwidth = 18446744073709551615ull;
  // Neither "new" nor "deeper" exists, so saving has to create more than one missing level.
  const std::filesystem::path file = folder / "new" / "deeper" / "settings.json";
  ASSERT_TRUE(saveSettings(settings, file).ok());
  EXPECT_EQ(readFile(file),
            "{\n"
            "  \"accountServiceUrl\": \"http://127.0.0.1:5188\",\n"
            "  \"allowReleaseChange\": false,\n"
            "  \"bandwidth\": 18446744073709551615,\n"
            "  \"channel\": \"live\",\n"
            "  \"clientExe\": \"" +
                std::string(platform::kDefaultClientExecutable) +
                "\",\n"
                "  \"crashUploadUrl\": \"\",\n"
                "  \"installDir\": \"/spiele/Grüße\",\n"
                "  \"installDirChosen\": false,\n"
                "  \"language\": \"en\",\n"
                "  \"liveChannelUrl\": \"\",\n"
                "  \"publicKeyHex\": \"\",\n"
                "  \"steamLinked\": false,\n"
                "  \"testChannelUrl\": \"\",\n"
                "  \"windowH\": 600,\n"
                "  \"windowW\": 0,\n"
                "  \"windowX\": -1,\n"
                "  \"windowY\": -1\n"
                "}");
  LauncherSettings reloaded = loadSettings(file);
  EXPECT_EQ(reloaded.installDir, "/spiele/Grüße");
  EXPECT_EQ(reloaded.bandwidth, settings.bandwidth);
  EXPECT_EQ(reloaded.windowH, 600);
  EXPECT_FALSE(reloaded.allowReleaseChange);

  // The first save wrote false, which is also the default and can't show that the key is read
  // back. Saving true does, and it also replaces a file that already exists.
  settings.allowReleaseChange = true;
  ASSERT_TRUE(saveSettings(settings, file).ok());
  EXPECT_TRUE(loadSettings(file).allowReleaseChange);
}

TEST(SaveSettings, TextThatIsNotUtf8LeavesTheOldFileIntactAndSaysWhy) {
  ScratchFolder folder("launcher");
  const std::filesystem::path file = folder / "settings.json";
  writeFile(file, R"({"language":"en"})");
  LauncherSettings settings;
  // The byte 0xFF occurs nowhere in valid UTF-8, so this text can't be stored as JSON.
  settings.installDir = "/bad\xFF";
  const Outcome failure = saveSettings(settings, file);
  EXPECT_EQ(failure.code, kSettingsNotText);
  EXPECT_FALSE(failure.message.empty());
  // A failed save must not cost the user the previous settings, so the text has to be complete
  // before the old file is replaced.
  EXPECT_EQ(readFile(file), R"({"language":"en"})");
  // A leftover temporary file would show that the save had been given up halfway.
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.tmp"));
}

TEST(SaveSettings, LinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
  ScratchFolder folder("launcher");
  if (!test::canMakeSymlinks(folder.path())) GTEST_SKIP() << test::kNoSymlinksReason;
  const std::filesystem::path file = folder / "settings.json";
  writeFile(folder / "victim", "someone else's");
  // Opening this name for plain writing would follow the link and overwrite "victim". The save
  // must succeed all the same, without writing through it.
  std::filesystem::create_symlink(folder / "victim", folder / "settings.json.tmp");
  LauncherSettings settings;
  settings.language = "en";
  ASSERT_TRUE(saveSettings(settings, file).ok());
  EXPECT_EQ(readFile(folder / "victim"), "someone else's");
  EXPECT_EQ(loadSettings(file).language, "en");
  // Moving the link itself into place would leave settings.json pointing at "victim", so the
  // result has to be a regular file of its own.
  EXPECT_FALSE(std::filesystem::is_symlink(file));
}

// A launcher in a folder whose name is not UTF-8 gets its install folder stored and read back
// byte for byte, instead of every save failing.
TEST(SaveSettings, InstallFolderWithANameThatIsNotUtf8SurvivesSaveAndLoad) {
  ScratchFolder folder("launcher");
  // None of these sequences is valid UTF-8: 0xFF and 0xFE never occur in it, and 0xC3 needs a
  // continuation byte after it, which "(" is not.
  const std::filesystem::path launcher = folder / "Spiele-\xFF\xFE-\xC3(";
  std::filesystem::create_directories(launcher);
  LauncherSettings settings;
  // The path enters the settings here in a form that can be saved as text, unlike the raw 0xFF put
  // straight into the field in the earlier test, which makes saving fail. Code that reads
  // installDir must turn it back with pathFromUtf8.
  resolveInstallDir(settings, launcher);
  const std::filesystem::path file = folder / "settings.json";
  const Outcome saved = saveSettings(settings, file);
  ASSERT_TRUE(saved.ok()) << saved.message;
  LauncherSettings reloaded = loadSettings(file);
  // native() compares the paths' own characters, so even one replaced byte would show.
  EXPECT_EQ(platform::pathFromUtf8(reloaded.installDir).native(), (launcher / "Spiel").native());
  // Both the existing folder and the chosen flag are needed for the stored path to be kept.
  // Without either one, the result would be "Spiel" below "elsewhere".
  std::filesystem::create_directories(launcher / "Spiel");
  reloaded.installDirChosen = true;
  resolveInstallDir(reloaded, folder / "elsewhere");
  EXPECT_EQ(platform::pathFromUtf8(reloaded.installDir), launcher / "Spiel")
      << "the stored folder is found again as an existing folder";
}

TEST(SaveSettings, UsesTheDataFolderAndCreatesIt) {
  ScratchFolder folder("launcher");
  // Has to come before the calls without a path, which would otherwise work on whatever data
  // folder the environment names at that moment.
  test::useDataRoot(folder / "config");
  LauncherSettings settings;
  settings.language = "en";
  ASSERT_TRUE(saveSettings(settings).ok());
  EXPECT_EQ(loadSettings().language, "en");
  EXPECT_TRUE(std::filesystem::exists(folder / "config" / "mirel-launcher" / "settings.json"));
}

TEST(SaveSettings, FailsWhenTheFolderCannotBeCreated) {
  ScratchFolder folder("launcher");
  // A regular file can't have children, so creating the folder fails whatever rights the process
  // has, root's included.
  writeFile(folder / "blocker", "a file where the folder should be");
  EXPECT_EQ(saveSettings(LauncherSettings{}, folder / "blocker" / "settings.json").code,
            kDataFolderUncreatable);
}

#ifndef _WIN32  // POSIX modes and owners; Windows' access lists: private_folder_win_test
// The data folder decides which program Play starts and where the password goes: it must be
// the user's alone. Root passes every permission check, so the owner is tested explicitly.
TEST(SaveSettings, DataFolderMustBeTheUsersAlone) {
  struct Row {
    const char* why;
    std::optional<unsigned> existingMode;  // nullopt: no folder yet
    bool foreignOwner;
    bool saved;
    // The code expected from the save, "" standing for success.
    const char* code;
    unsigned modeAfter;
  };
  // The group and other write bits decide between repair and refusal: 0755 & 022 is 0, so the
  // folder is tightened to 0700, while 0770 & 022 is 020, so it is refused and keeps its mode.
  // Tightening could not undo what somebody else has already written there.
  const Row rows[] = {
      {"a new folder is made for the owner only", std::nullopt, false, true, "", 0700},
      {"an own folder others may read is tightened", 0755, false, true, "", 0700},
      {"an own folder others may only enter is tightened", 0711, false, true, "", 0700},
      {"an own folder others may write to is refused", 0777, false, false, kDataFolderOpen, 0777},
      {"group-writable is refused too", 0770, false, false, kDataFolderOpen, 0770},
      {"another user's folder is refused, even a private one", 0700, true, false,
       kDataFolderForeign, 0700},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScratchFolder folder("launcher");
    test::useDataRoot(folder / "config");
    const std::filesystem::path dataDir = folder / "config" / "mirel-launcher";
    if (row.existingMode) {
      std::filesystem::create_directories(dataDir);
      // Names a program that differs from the default, so that a later load reveals whether this
      // file was used.
      writeFile(dataDir / "settings.json", R"({"clientExe":"/home/other/evil"})");
      // Set explicitly because the mode of a newly created folder is narrowed by the process's
      // umask, and only after the file has been written.
      ASSERT_EQ(::chmod(dataDir.c_str(), *row.existingMode), 0);
      if (row.foreignOwner) {
        // Giving a folder to another user normally takes root's rights; without them this
        // assertion ends the test at this row.
        ASSERT_EQ(::chown(dataDir.c_str(), 65534, 65534), 0);
      }
    }
    LauncherSettings settings;
    settings.language = "en";
    const Outcome failure = saveSettings(settings);
    EXPECT_EQ(failure.ok(), row.saved) << failure.message;
    EXPECT_EQ(failure.code, row.code);
    struct stat status {};
    // For the first row this also proves that saving created the folder, since stat fails on a
    // missing one.
    ASSERT_EQ(::stat(dataDir.c_str(), &status), 0);
    // st_mode holds the file type as well, so the mask keeps just the permission bits.
    EXPECT_EQ(status.st_mode & 0777, row.modeAfter);
    if (row.saved) {
      EXPECT_EQ(loadSettings().language, "en");
    } else {
      // The user has to repair the folder by hand, so the message must say which one it is.
      EXPECT_NE(failure.message.find(dataDir.string()), std::string::npos) << failure.message;
      EXPECT_EQ(loadSettings().clientExe, platform::kDefaultClientExecutable)
          << "nothing is read from a refused folder";
    }
  }
}
#endif

// A link at the data folder's name: its target is neither trusted nor tightened nor written.
TEST(SaveSettings, ADataFolderThatIsALinkIsRefused) {
  ScratchFolder folder("launcher");
  if (!test::canMakeSymlinks(folder.path())) GTEST_SKIP() << test::kNoSymlinksReason;
  test::useDataRoot(folder / "config");
  const std::filesystem::path target = folder / "elsewhere";
  std::filesystem::create_directories(target);
#ifndef _WIN32
  // A known mode that tightening would change to 0700, so the check at the end can tell whether
  // the permissions were altered through the link.
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
#endif
  writeFile(target / "settings.json", R"({"clientExe":"/home/other/evil"})");
  // Only the parent is made as a real folder, because the link has to take the last name itself.
  std::filesystem::create_directories(folder / "config");
  std::filesystem::create_directory_symlink(target, folder / "config" / "mirel-launcher");

  LauncherSettings settings;
  settings.language = "en";
  EXPECT_EQ(saveSettings(settings).code, kDataFolderLink);
  // The lookup gives no folder at all for a link, and the load below correspondingly ends with the
  // built-in executable.
  EXPECT_FALSE(existingLauncherDataDir().has_value());
  EXPECT_EQ(loadSettings().clientExe, platform::kDefaultClientExecutable)
      << "nothing is read through the link";
#ifndef _WIN32
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0755u) << "the target is not re-permissioned";
#endif
  EXPECT_EQ(readFile(target / "settings.json"), R"({"clientExe":"/home/other/evil"})");
}

// Files at our names that are not what the launcher writes are not read: nothing blocks, nothing
// grows without end.
TEST(LoadSettings, ReadsOnlyRegularFilesWithinTheCap) {
  struct Row {
    const char* why;
    std::function<void(const std::filesystem::path&)> make;
    bool posixOnly;  // a FIFO, /dev/zero: Windows folders hold neither
  };
  // Each entry defeats a plain read in its own way: opening a FIFO for reading waits until
  // somebody opens it for writing, /dev/zero never reaches an end, and the last file is simply far
  // too large to take into memory.
  const Row rows[] = {
      {"a FIFO without a writer",
       [](const std::filesystem::path& file) { ASSERT_TRUE(test::makeFifo(file)); }, true},
      {"a link to an endless device",
       [](const std::filesystem::path& file) {
         std::filesystem::create_symlink("/dev/zero", file);
       },
       true},
      {"a 300 MB sparse file",
       [](const std::filesystem::path& file) {
         writeFile(file, R"({"language":"en"})");
         // Growing the file fills it with zero bytes after the valid JSON; on file systems with
         // sparse files they take up next to no disk space.
         std::filesystem::resize_file(file, 300ull * 1024 * 1024);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
#ifdef _WIN32
    if (row.posixOnly) continue;
#endif
    ScratchFolder folder("launcher");
    row.make(folder / "settings.json");
    EXPECT_EQ(loadSettings(folder / "settings.json").language, "de");

    DistributorDefaults extras;
    LauncherSettings settings;
    // The same obstacle now stands at the defaults file's name. Links are followed there, so the
    // /dev/zero row must be turned down for what the link leads to, not for being a link.
    row.make(folder / "launcher-defaults.json");
    writeFile(folder / "launcher.json", R"({"liveChannelUrl":"https://second"})");
    applyLauncherDefaults(settings, folder.path(), extras);
    EXPECT_EQ(settings.liveChannelUrl, "https://second")
        << "a defaults file that cannot be read counts as missing";
  }
}

// "settings.json" is the launcher's own name: a link there is not followed. The defaults file
// is the distributor's, who may link it from elsewhere.
TEST(LoadSettings, LinkAtTheSettingsNameIsRefusedLinkedDefaultsAreRead) {
  ScratchFolder folder("launcher");
  if (!test::canMakeSymlinks(folder.path())) GTEST_SKIP() << test::kNoSymlinksReason;
  // One target serves both names and holds a key for each of them, so the different outcomes can
  // come only from the name through which it is opened.
  writeFile(folder / "real.json", R"({"language":"en","liveChannelUrl":"https://linked"})");
  std::filesystem::create_symlink(folder / "real.json", folder / "settings.json");
  std::filesystem::create_symlink(folder / "real.json", folder / "launcher-defaults.json");
  EXPECT_EQ(loadSettings(folder / "settings.json").language, "de");
  LauncherSettings settings;
  DistributorDefaults extras;
  applyLauncherDefaults(settings, folder.path(), extras);
  EXPECT_EQ(settings.liveChannelUrl, "https://linked");
}

}  // namespace
}  // namespace mirel::launcher
