/*
 * Starts a fake client program through launchClient() and startGameClient() and checks what
 * reached it. The fake client writes its arguments, environment and session file content as JSON
 * into its working folder, where launchAndRecord() polls for the record, parses it and removes it.
 * Refused starts are judged by the Outcome's code and, in most cases, its message, together with
 * signs that nothing was left behind or started. The ClientHousekeeper tests move a fake clock by
 * hand, so lifetimes are exact, and use eventually() to wait for the housekeeper's own thread to
 * react.
 */
#include "launcher/play/game_launch.h"
#include "platform/program_names.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_spawn.h"
#include "support/fake_clock.h"
#include "support/file_access.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"
#include "support/test_environment.h"

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using mirel::test::readFile;
using mirel::test::ScratchFolder;
using mirel::test::writeFile;
using namespace std::chrono_literals;
using mirel::test::FakeClock;

// Waits, in real time but bounded, until `done` holds; the housekeeper's thread acts on its
// own schedule once the fake clock has moved.
bool eventually(const std::function<bool()>& done) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

#ifndef _WIN32
// Signal 0 delivers nothing and only asks whether the process exists. An ended child that nobody
// has waited for still owns its id, so ESRCH appears only after it was collected; comparing errno
// keeps a refusal such as EPERM from passing as "gone".
bool collected(platform::ProcessId pid) {
  errno = 0;
  return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}
#endif

const fs::path kFakeClient =
    fs::path(MIREL_BINARY_DIR) / ("tests/launcher/fake_game_client" MIREL_EXE_SUFFIX);
// The name the client has in the installation when the settings name none.
const std::string kClient = platform::kDefaultClientExecutable;

ServerInfo world(std::string name, std::string address, std::string kind = "live") {
  ServerInfo server;
  server.name = std::move(name);
  server.address = std::move(address);
  server.kind = std::move(kind);
  return server;
}

// An install folder holding the fake client under the default name, and a data folder.
class GameLaunch : public ::testing::Test {
 protected:
  // Gives each test an installation whose client answers to the default name, so tests that leave
  // settings.clientExe alone start the fake client. Tests change session and settings before they
  // launch.
  void SetUp() override {
    installDir = folder / "Spiel";
    fs::create_directories(installDir);
    fs::copy_file(kFakeClient, installDir / kClient);
    mirel::test::useDataRoot(folder / "config");
    // Only the path is set; the folder itself is not created here. Tests that plant something in
    // it first create it themselves, and UnwritableDataFolderStopsTheStart depends on "config" not
    // existing yet, since it puts a file there.
    dataDir = folder / "config" / "mirel-launcher";
    session.username = "spieler1";
    session.token = "eyJ.token.sig";
    session.servers = {world("Aschenfeld", "10.0.0.5:4000"), world("Nebelhain", "10.0.0.6:4000")};
  }

  // Starts the client and waits for its record.
  json launchAndRecord(ClientHousekeeper* housekeeper = nullptr) {
    // Expects rather than asserts success, because a function that returns a value cannot use
    // ASSERT. Callers check the result for null instead before they read any field.
    const Outcome started = launchClient(session, settings, installDir, housekeeper);
    EXPECT_TRUE(started.ok()) << started.message;
    const fs::path record = installDir / "client-record.json";
    // The fake client writes to a temporary name and renames it afterwards, so once the record
    // exists under this name it is complete and can be parsed.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !fs::exists(record) && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(10ms);
    }
    std::string text = readFile(record);
    // A test may launch several times into the same folder. A record left here would end the next
    // wait at once and be taken for the new client's.
    fs::remove(record);
    return text.empty() ? json() : json::parse(text);
  }

  // The session file the client was told about; it must lie in the data folder under this
  // process's name for a single start.
  fs::path sessionFileOf(const json& record) const {
    // Index 4 follows from the fixed order: 0 is the program, 1 "--user", 2 the name, 3
    // "--session-file", 4 its path.
    const fs::path file = platform::pathFromUtf8(record["arguments"].at(4).get<std::string>());
    EXPECT_EQ(file.parent_path(), dataDir);
    // A process with id 4711 gives names like "session-4711-3.jwt". The process id is what later
    // lets a launcher tell its own files from those of launchers that have ended.
    const std::string prefix = "session-" + std::to_string(platform::currentProcessId()) + "-";
    const std::string name = file.filename().string();
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".jwt")) << name;
    return file;
  }

  // Matches by prefix alone, so a leftover temporary such as "session-4711-3.jwt.tmp" counts too.
  // A data folder that was never made gives an empty list instead of an exception, because the
  // iterator takes an error code.
  std::vector<fs::path> sessionFiles() const {
    std::vector<fs::path> files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dataDir, ignored)) {
      if (entry.path().filename().string().rfind("session-", 0) == 0) files.push_back(entry.path());
    }
    return files;
  }

  ScratchFolder folder{"launcher"};
  fs::path installDir;
  fs::path dataDir;
  SessionInfo session;
  LauncherSettings settings;
};

// Builds the full command line in the exact order the client must get it. "--connect" stands alone
// without a value, and without a server both "--server" and its value are left out, so an empty
// address never becomes an empty argument.
std::vector<std::string> expectedArguments(const fs::path& client, const std::string& user,
                                           const fs::path& sessionFile, const char* language,
                                           const char* channel, std::optional<std::string> server) {
  std::vector<std::string> arguments = {platform::pathToUtf8(client),
                                        "--user",
                                        user,
                                        "--session-file",
                                        platform::pathToUtf8(sessionFile),
                                        "--connect",
                                        "--language",
                                        language,
                                        "--channel",
                                        channel};
  if (server) {
    arguments.push_back("--server");
    arguments.push_back(*server);
  }
  return arguments;
}

// The name holds quotes, blanks, shell characters and text that looks like another "--server"
// option. Comparing whole argument lists shows that it arrives as one piece, neither split nor
// interpreted by a shell.
TEST_F(GameLaunch, PassesEachPieceAsOneArgumentWithTheSessionFile) {
  session.username = "Spieler \"Eins\" 'zwei' --server 6.6.6.6 ; rm -rf ~ $(id)";
  settings.selectedServer = "Nebelhain";
  const json record = launchAndRecord();
  ASSERT_FALSE(record.is_null());
  const fs::path sessionFile = sessionFileOf(record);
  EXPECT_EQ(record["arguments"].get<std::vector<std::string>>(),
            expectedArguments(installDir / kClient, session.username, sessionFile, "de", "live",
                              "10.0.0.6:4000"));
  EXPECT_EQ(record["workingFolder"], platform::pathToUtf8(installDir));
  EXPECT_EQ(record["sessionFileContent"], "eyJ.token.sig");
#ifdef _WIN32
  EXPECT_EQ(mirel::test::notOnlyTheUser(sessionFile), "");
#else
  EXPECT_EQ(record["sessionFileMode"], 0600);
  // Just the three standard descriptors may be open in the client. The fake client leaves out the
  // one it opens to read the list.
  EXPECT_EQ(record["openDescriptors"], json::array({0, 1, 2}));
#endif
  EXPECT_EQ(record["environment"]["MIREL_WORLD_NAME"], "Nebelhain");
  EXPECT_FALSE(record["environment"].contains("MIREL_PAK_ALLOW_DEV"));
}

// Another account planted links where the session file's temporary used to be: the token must
// not reach the linked file, nor may that file's mode change.
TEST_F(GameLaunch, SessionTokenNeverGoesThroughAPlantedLink) {
  fs::create_directories(dataDir);
  if (!mirel::test::canMakeSymlinks(dataDir)) GTEST_SKIP() << mirel::test::kNoSymlinksReason;
  const fs::path victim = folder / "readable-by-the-attacker";
  // Starts empty, so a token written through one of the links would show up as content at the end.
  writeFile(victim, "");
  fs::permissions(victim, static_cast<fs::perms>(0644));
  // The start number is a counter of this process: links wait at the next many names.
  for (int start = 0; start < 1000; ++start) {
    // The number the coming start will use depends on how many starts this process has already
    // made, so links cover the numbers 0 to 999.
    fs::create_symlink(victim, dataDir / (sessionFileName(static_cast<uint64_t>(start)) + ".tmp"));
  }
  const json record = launchAndRecord();
  ASSERT_FALSE(record.is_null());
  EXPECT_EQ(record["sessionFileContent"], "eyJ.token.sig");
#ifdef _WIN32
  EXPECT_EQ(mirel::test::notOnlyTheUser(sessionFileOf(record)), "");
#else
  EXPECT_EQ(record["sessionFileMode"], 0600);
#endif
  EXPECT_EQ(readFile(victim), "");
  EXPECT_EQ(mirel::test::notNormal(victim), "");
}

// Each row sets the settings and worlds, starts a real client and compares arguments and
// environment with what the row expects. All rows share one fixture, so a row has to set every
// input it depends on.
TEST_F(GameLaunch, LanguageChannelWorldAndDevelopmentSwitch) {
  std::string upperKey = kDevelopmentChannelPublicKeyHex;
  // The cast to unsigned char is required: toupper() is undefined for negative values, which a
  // plain char can hold.
  for (char& c : upperKey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    const char* why;
    std::string language, channel, selectedServer, publicKeyHex;
    std::vector<ServerInfo> servers;
    const char* expectedLanguage;
    const char* expectedChannel;
    std::optional<std::string> expectedServer;
    std::optional<std::string> expectedWorldName;
    bool expectedDevelopment;
  };
  const std::vector<ServerInfo> both = session.servers;
  const Row rows[] = {
      {"German in another case, test channel, the selected world", "DeUtScH", "test", "Aschenfeld",
       "", both, "de", "test", "10.0.0.5:4000", "Aschenfeld", false},
      {"an empty language is English; Test with a capital is live", "", "Test", "Aschenfeld", "",
       both, "en", "live", "10.0.0.5:4000", "Aschenfeld", false},
      {"an unknown selected world starts the first one", "ger", "live", "Gibtsnicht", "", both,
       "de", "live", "10.0.0.5:4000", "Aschenfeld", false},
      {"a world without an address gives no --server",
       "fr",
       "live",
       "Leer",
       "",
       {world("Leer", "")},
       "en",
       "live",
       std::nullopt,
       "Leer",
       false},
      {"a world without a name removes the inherited world name",
       "de",
       "live",
       "",
       "",
       {world("", "10.0.0.9:1")},
       "de",
       "live",
       "10.0.0.9:1",
       std::nullopt,
       false},
      {"no worlds at all",
       "de",
       "live",
       "x",
       "",
       {},
       "de",
       "live",
       std::nullopt,
       std::nullopt,
       false},
      {"the development key in upper case turns the switch on", "de", "live", "", upperKey, both,
       "de", "live", "10.0.0.5:4000", "Aschenfeld", true},
      {"63 characters never do", "de", "live", "", upperKey.substr(1), both, "de", "live",
       "10.0.0.5:4000", "Aschenfeld", false},
      {"65 characters never do", "de", "live", "", upperKey + "0", both, "de", "live",
       "10.0.0.5:4000", "Aschenfeld", false},
  };
  // Stale values in the launcher's own environment must not reach the client.
  mirel::test::setVariable("MIREL_WORLD_NAME", "stale");
  // Set to the very value that switches development on. Rows that expect it off therefore prove
  // that the launch removes the variable, not merely that it refrains from adding it.
  mirel::test::setVariable("MIREL_PAK_ALLOW_DEV", "1");
  // The counterpart to the stale values: a variable the launcher has no business with must still
  // reach the client, so the environment may not simply be emptied.
  mirel::test::setVariable("MIREL_TEST_INHERITED", "ja");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    settings.language = row.language;
    settings.channel = row.channel;
    settings.selectedServer = row.selectedServer;
    settings.publicKeyHex = row.publicKeyHex;
    session.servers = row.servers;
    const json record = launchAndRecord();
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["arguments"].get<std::vector<std::string>>(),
              expectedArguments(installDir / kClient, "spieler1", sessionFileOf(record),
                                row.expectedLanguage, row.expectedChannel, row.expectedServer));
    const json& environment = record["environment"];
    if (row.expectedWorldName) {
      EXPECT_EQ(environment.value("MIREL_WORLD_NAME", ""), *row.expectedWorldName);
    } else {
      // Without a name the variable must be absent altogether. An empty value would not do, and
      // neither would the inherited "stale".
      EXPECT_FALSE(environment.contains("MIREL_WORLD_NAME"));
    }
    EXPECT_EQ(environment.contains("MIREL_PAK_ALLOW_DEV"), row.expectedDevelopment);
    if (row.expectedDevelopment) {
      EXPECT_EQ(environment["MIREL_PAK_ALLOW_DEV"], "1");
    }
    EXPECT_EQ(environment.value("MIREL_TEST_INHERITED", ""), "ja");
  }
  EXPECT_EQ(platform::environmentValue("MIREL_WORLD_NAME"), "stale")
      << "the launcher's own environment is not changed";
}

// A relative clientExe is looked up in the install folder, an absolute one is taken as it is. The
// working folder stays the install folder either way, which is also why launchAndRecord() finds
// the record there.
TEST_F(GameLaunch, AbsoluteClientPathStillRunsInTheInstallFolder) {
  const fs::path elsewhere = folder / "anderswo" / ("client" MIREL_EXE_SUFFIX);
  fs::create_directories(elsewhere.parent_path());
  fs::copy_file(kFakeClient, elsewhere);
  settings.clientExe = platform::pathToUtf8(elsewhere);
  const json record = launchAndRecord();
  ASSERT_FALSE(record.is_null());
  EXPECT_EQ(record["arguments"][0], platform::pathToUtf8(elsewhere));
  EXPECT_EQ(record["workingFolder"], platform::pathToUtf8(installDir));
}

// Two starts within the lifetime: each client reads the token of its own start, and the
// first start's deletion does not take the second start's file before its time. The
// housekeeper runs on a fake clock; only its thread's reaction is waited for in real time.
TEST_F(GameLaunch, EachStartKeepsItsOwnSessionFileForFiveSeconds) {
  // Declared before the housekeeper, which uses it from its own thread: locals are destroyed in
  // reverse order, so the clock outlives its user.
  FakeClock clock;
  ClientHousekeeper housekeeper(kSessionFileLifetime, 1s, clock);
  session.token = "token-eins";
  const json first = launchAndRecord(&housekeeper);
  ASSERT_FALSE(first.is_null());
  clock.advance(1s);  // the second start comes a second later
  session.token = "token-zwei";
  const json second = launchAndRecord(&housekeeper);
  ASSERT_FALSE(second.is_null());
  const fs::path firstFile = sessionFileOf(first);
  const fs::path secondFile = sessionFileOf(second);
  EXPECT_NE(firstFile, secondFile);
  EXPECT_EQ(first["sessionFileContent"], "token-eins");
  EXPECT_EQ(second["sessionFileContent"], "token-zwei");
  EXPECT_TRUE(fs::exists(firstFile)) << "the client has its five seconds";

  // Counted from the first start, with a lifetime of 5 s: the second start came at 1 s, and this
  // step leads to 4.999 s. The next millisecond makes the first file due at 5 s; then 999 ms lead
  // to 5.999 s, and the last millisecond makes the second file due at 6 s.
  clock.advance(kSessionFileLifetime - 1s - 1ms);
  EXPECT_TRUE(fs::exists(firstFile)) << "not a moment before its five seconds are over";
  clock.advance(1ms);
  EXPECT_TRUE(eventually([&] { return !fs::exists(firstFile); }))
      << "the first start's time is over";
  EXPECT_EQ(readFile(secondFile), "token-zwei") << "the second start's file is still its own";
  clock.advance(1s - 1ms);
  EXPECT_TRUE(fs::exists(secondFile)) << "the second start's five seconds are not over";
  clock.advance(1ms);
  EXPECT_TRUE(eventually([&] { return sessionFiles().empty(); }));
}

// Once the launcher is closing, nothing would delete a new session file: no client starts.
TEST_F(GameLaunch, StartAfterHousekeepingStoppedIsRefused) {
  stopClientHousekeeping();
  // No housekeeper is passed, so the start depends on the process's shared one, which the call
  // above has stopped.
  const Outcome started = launchClient(session, settings, installDir);
  EXPECT_EQ(started.code, kPlayFailed.code);
  EXPECT_EQ(started.message, "Launcher wird beendet");
  EXPECT_TRUE(sessionFiles().empty());
  // A client started by mistake would need a moment to write its record. Without this pause its
  // absence would prove nothing.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(installDir / "client-record.json")) << "no client was started";
}

#ifndef _WIN32  // a POSIX owner; Windows' foreign owners: private_folder_win_test
// Another user's data folder would hand them the token: the start is refused.
TEST_F(GameLaunch, ForeignDataFolderStopsTheStart) {
  fs::create_directories(dataDir);
  // Giving a folder to another user takes root rights on Linux; without them the test ends here as
  // failed.
  ASSERT_EQ(::chown(dataDir.c_str(), 65534, 65534), 0);
  const Outcome started = launchClient(session, settings, installDir);
  EXPECT_EQ(started.code, kPlayFailed.code);
  EXPECT_EQ(started.message, "Datenordner gehört einem anderen Benutzer: " + dataDir.string());
  EXPECT_TRUE(sessionFiles().empty());
}
#endif

// The name is resolved against the install folder, so the message shows the joined path and not
// just the configured word.
TEST_F(GameLaunch, MissingClientFailsWithoutSessionFile) {
  settings.clientExe = "fehlt";
  const Outcome started = launchClient(session, settings, installDir);
  EXPECT_EQ(started.code, kPlayFailed.code);
  EXPECT_EQ(started.message, "Client nicht gefunden: " + (installDir / "fehlt").string());
  EXPECT_TRUE(sessionFiles().empty());
}

// The file exists, so the search for the client succeeds and the failure comes from the start
// itself: it is no program and lacks the execute bit. With no client to read it, the session file
// must not wait out its lifetime.
TEST_F(GameLaunch, FailedStartDeletesTheSessionFileAtOnce) {
  writeFile(installDir / "kaputt", "not a program");
  fs::permissions(installDir / "kaputt", static_cast<fs::perms>(0644));
  settings.clientExe = "kaputt";
  const Outcome started = launchClient(session, settings, installDir);
  EXPECT_EQ(started.code, kPlayFailed.code);
  EXPECT_EQ(started.message, std::string(platform::kProgramStartCall) + " fehlgeschlagen");
  EXPECT_TRUE(sessionFiles().empty());
}

TEST_F(GameLaunch, UnwritableDataFolderStopsTheStart) {
  // With a plain file named "config", the folder "config/mirel-launcher" cannot be created below
  // it, whatever rights the test runs with.
  writeFile(folder / "config", "a file where the data folder's parent should be");
  const Outcome started = launchClient(session, settings, installDir);
  EXPECT_EQ(started.code, kPlayFailed.code);
  // Compares only the beginning, since the text after it varies.
  EXPECT_EQ(started.message.rfind("Datenordner nicht anlegbar: ", 0), 0u) << started.message;
  EXPECT_FALSE(fs::exists(installDir / "client-record.json"));
}

// Here the install folder comes from the settings instead of an argument. The second half runs the
// same missing client with and without demo mode, so the flag alone accounts for the different
// outcomes.
TEST_F(GameLaunch, StartGameClientUsesInstallDirAndDemoModeNeedsNoClient) {
  settings.installDir = installDir.string();
  const Outcome started = startGameClient(session, settings);
  ASSERT_TRUE(started.ok()) << started.message;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !fs::exists(installDir / "client-record.json") &&
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(fs::exists(installDir / "client-record.json"));

  settings.clientExe = "fehlt";
  EXPECT_TRUE(startGameClient(session, settings, /*demoMode=*/true).ok());
  EXPECT_EQ(startGameClient(session, settings, /*demoMode=*/false).code, kPlayFailed.code);
}

#ifndef _WIN32  // clients are system programs, ended and looked for through POSIX signals
TEST(ClientHousekeeper, DeletesDueFilesAndCollectsEndedClients) {
  ScratchFolder folder{"launcher"};
  platform::ProcessLaunch launch;
  launch.program = "/bin/true";
  launch.arguments = {"/bin/true"};
  platform::ChildProcess client;
  std::string error;
  ASSERT_TRUE(platform::spawnProcess(launch, client, error)) << error;
  // Taken before the client is moved into track(), because afterwards this object no longer stands
  // for the process.
  const platform::ProcessId pid = client.id();

  FakeClock clock;
  ClientHousekeeper housekeeper(100ms, 20ms, clock);
  writeFile(folder / "soon.jwt", "a");
  writeFile(folder / "later.jwt", "b");
  housekeeper.track(folder / "soon.jwt", std::move(client));
  // The lifetime is 100 ms: at 99 ms the file must still be there, at 100 ms it is due.
  clock.advance(99ms);
  EXPECT_TRUE(fs::exists(folder / "soon.jwt")) << "its lifetime is not over";
  clock.advance(1ms);
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder / "soon.jwt"); }));
  // The client ends on its own schedule; the housekeeper looks every 20 ms of clock time.
  EXPECT_TRUE(eventually([&] {
    clock.advance(20ms);
    return collected(pid);
  })) << "the ended client was collected";
}

// The launcher closing right after Play: the client still gets its time to read the file,
// and then the file goes; a file whose client has ended goes at once.
TEST(ClientHousekeeper, StopWaitsOutTheLifetimesAndLeavesNoFileBehind) {
  ScratchFolder folder{"launcher"};
  FakeClock clock;
  ClientHousekeeper housekeeper(5s, 20ms, clock);
  platform::ProcessLaunch sleeper;
  // Sleeps far longer than the test takes, so the client is certainly still running when the
  // lifetimes end.
  sleeper.program = "/bin/sleep";
  sleeper.arguments = {"/bin/sleep", "30"};
  platform::ChildProcess running;
  std::string error;
  ASSERT_TRUE(platform::spawnProcess(sleeper, running, error)) << error;
  const platform::ProcessId runningPid = running.id();
  writeFile(folder / "reading.jwt", "a");
  writeFile(folder / "ended.jwt", "b");
  ASSERT_TRUE(housekeeper.track(folder / "reading.jwt", std::move(running)));
  // A ChildProcess that was never started stands for a client that has already ended.
  ASSERT_TRUE(housekeeper.track(folder / "ended.jwt", platform::ChildProcess()));

  // stop() blocks until the remaining lifetime is over, and only this thread moves the clock.
  // Called directly here it would never return.
  std::thread closing([&] { housekeeper.stop(); });
  // Also the sign that stop() is under way: no clock time has passed, so outside of closing the
  // file would still have its full 5 s. The checks of accepting() and track() below rely on that.
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder / "ended.jwt"); }))
      << "its client is gone";
  EXPECT_FALSE(housekeeper.accepting());
  EXPECT_FALSE(housekeeper.track(folder / "new.jwt", platform::ChildProcess()))
      << "the caller must delete it itself";
  clock.advance(5s - 1ms);
  // Real time for the housekeeper's thread to wake at 4.999 s and, if it were wrong, delete the
  // file before the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(folder / "reading.jwt")) << "its client may still be reading it";
  clock.advance(1ms);
  closing.join();
  EXPECT_FALSE(fs::exists(folder / "reading.jwt"));
  EXPECT_FALSE(collected(runningPid)) << "a running client is not waited for";
  ::kill(static_cast<pid_t>(runningPid), SIGKILL);
  housekeeper.stop();  // harmless twice
}

// A file goes only if its name is exactly "session-<id>-<number>.jwt", it is a regular file and
// its process no longer runs. The rows break one of these conditions at a time.
TEST_F(GameLaunch, AtStartOnlyTheSessionFilesOfEndedLaunchersAreRemoved) {
  // A process that has ended: its id is free for a while.
  platform::ProcessLaunch launch;
  launch.program = "/bin/true";
  launch.arguments = {"/bin/true"};
  platform::ChildProcess ended;
  std::string error;
  ASSERT_TRUE(platform::spawnProcess(launch, ended, error)) << error;
  const std::string endedPid = std::to_string(ended.id());
  // An ended child keeps its id until it is collected, and would count as running until then. The
  // comma runs the collection first and then asks whether it is done.
  ASSERT_TRUE(eventually([&] { return ended.collectIfEnded(), !ended.started(); }));
  const std::string self = std::to_string(::getpid());

  fs::create_directories(dataDir);
  writeFile(folder / "elsewhere.jwt", "keep");
  struct Case {
    const char* why;
    std::string name;
    bool removed;
  };
  // Process 1 exists as long as the system runs. It usually belongs to another user, so being
  // refused permission to signal it must still count as running.
  const std::vector<Case> cases = {
      {"a launcher that has ended", "session-" + endedPid + "-1.jwt", true},
      {"its second start too", "session-" + endedPid + "-17.jwt", true},
      {"this launcher's own", "session-" + self + "-1.jwt", false},
      {"a launcher that still runs", "session-1-3.jwt", false},
      {"another name", "session-" + endedPid + "-1.jwt.bak", false},
      {"no start number", "session-" + endedPid + ".jwt", false},
      {"not a number", "session-x" + endedPid + "-1.jwt", false},
      {"settings are no session file", "settings.json", false},
  };
  for (const Case& row : cases) writeFile(dataDir / row.name, "token");
  // The name matches an ended launcher's file in full, so only its being a link protects it.
  fs::create_symlink(folder / "elsewhere.jwt", dataDir / ("session-" + endedPid + "-2.jwt"));

  // Two, for the first two rows; the link is not counted.
  EXPECT_EQ(removeOrphanedSessionFiles(dataDir), 2u);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(fs::exists(dataDir / row.name), !row.removed);
  }
  // Asks about the link itself, since exists() would follow it and report on the target.
  EXPECT_TRUE(fs::is_symlink(dataDir / ("session-" + endedPid + "-2.jwt")))
      << "a link is left alone";
  EXPECT_EQ(readFile(folder / "elsewhere.jwt"), "keep");
  EXPECT_EQ(removeOrphanedSessionFiles(folder / "missing"), 0u);
}

// The window shows the game as running until it ends; two clients end the wait only when the
// last one has.
TEST(ClientHousekeeper, SaysWhenTrackedClientsHaveEnded) {
  ScratchFolder folder{"launcher"};
  auto start = [](const char* seconds) {
    platform::ProcessLaunch launch;
    launch.program = "/bin/sleep";
    launch.arguments = {"/bin/sleep", seconds};
    platform::ChildProcess client;
    std::string error;
    EXPECT_TRUE(platform::spawnProcess(launch, client, error)) << error;
    return client;
  };
  FakeClock clock;
  ClientHousekeeper housekeeper(10ms, 20ms, clock);
  // The callback runs on the housekeeper's thread while the test reads the list, so both sides
  // take this lock. Both objects are declared after the housekeeper and destroyed before it, which
  // is why the callback has to be cleared before the test ends.
  std::mutex mutex;
  std::vector<size_t> calls;
  housekeeper.setClientEnded([&](size_t stillRunning) {
    std::lock_guard lock(mutex);
    calls.push_back(stillRunning);
  });
  // Returns a copy made under the lock, so callers can examine it while further calls arrive.
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return calls;
  };
  writeFile(folder / "a.jwt", "a");
  writeFile(folder / "b.jwt", "b");
  platform::ChildProcess playing = start("60");
  const platform::ProcessId playingPid = playing.id();
  housekeeper.track(folder / "b.jwt", std::move(playing));
  housekeeper.track(folder / "a.jwt", start("0"));
  // Each poll also moves the clock by one checking interval, because the housekeeper looks for
  // ended clients by clock time while the processes end in real time.
  EXPECT_TRUE(eventually([&] {
    clock.advance(20ms);
    return !seen().empty();
  }));
  EXPECT_EQ(seen(), std::vector<size_t>{1}) << "the other client still runs";
  ::kill(static_cast<pid_t>(playingPid), SIGTERM);
  EXPECT_TRUE(eventually([&] {
    clock.advance(20ms);
    return seen().size() >= 2;
  }));
  // The number passed is how many tracked clients still run: 1 after the short one ended, 0 after
  // the terminated one.
  EXPECT_EQ(seen().back(), 0u);
  housekeeper.setClientEnded({});  // returns once no call is under way
  housekeeper.stop();
}
#endif

// Every input goes through both rules. Language ignores case but needs a whole known word, so
// "GERMAN" gives "de" while "deu" falls back to "en". The channel is compared exactly, so "TEST"
// and "test " both give "live".
TEST(ClientRules, LanguageChannelAndDevelopmentKey) {
  struct Row {
    const char* why;
    std::string input;
    std::string language, channel;
  };
  const Row rows[] = {
      {"de", "de", "de", "live"},           {"German", "GERMAN", "de", "live"},
      {"ger", "Ger", "de", "live"},         {"English", "en", "en", "live"},
      {"empty", "", "en", "live"},          {"test exactly", "test", "en", "test"},
      {"TEST", "TEST", "en", "live"},       {"test with a blank", "test ", "en", "live"},
      {"deutsch", "deutsch", "de", "live"}, {"not a prefix match", "deu", "en", "live"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(clientLanguage(row.input), row.language);
    EXPECT_EQ(clientChannel(row.input), row.channel);
  }
  EXPECT_TRUE(developmentSwitchOn(kDevelopmentChannelPublicKeyHex));
  EXPECT_FALSE(developmentSwitchOn(""));
  EXPECT_FALSE(developmentSwitchOn(std::string(64, '0')));
}

}  // namespace
}  // namespace mirel::launcher
