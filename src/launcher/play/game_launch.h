// Starting the game client: the last step of the play command.
//
// The session token never goes on the command line: it is written to a short-lived session
// file ("session-<launcher pid>-<start number>.jwt" in the data folder, mode 0600; one file per
// start, so that two starts within the lifetime never share one) whose path the client gets. The
// client is started directly with an argument vector (no shell), in the install folder, with the
// launcher's environment plus "MIREL_WORLD_NAME" and "MIREL_PAK_ALLOW_DEV" set or removed; the
// launcher's own environment is left alone. The launcher does not wait for the client. The session
// file is deleted 5 seconds after a successful start (by the process's one ClientHousekeeper
// thread) and at once after a failed one. Once the launcher is closing no client is started; before
// it ends, it waits out the lifetimes of the files still there and deletes them, and at its next
// start it deletes what a launcher that ended without that (a crash, a kill) left behind.
//
// Runs on the thread that carries out the play command. When the window goes the launcher
// calls refuseClientStarts(), and stopClientHousekeeping() once the window is gone.
//
//   auto play = [](const SessionInfo& session, const LauncherSettings& settings) {
//     Outcome started = startGameClient(session, settings);
//     return started.ok() ? std::string() : started.code;  // started.message: its German text
//   };
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/account/account_client.h"
#include "launcher/errors.h"
#include "launcher/settings/settings.h"
#include "platform/clock.h"
#include "platform/process_spawn.h"

namespace mirel::launcher {

class ClientHousekeeper;

// The public key of the studio's development channel. A launcher configured with exactly this
// channel key (publicKeyHex, any letter case) lets the client load development packages.
inline constexpr const char kDevelopmentChannelPublicKeyHex[] =
    "165cc93e613327aa8037a88586a5593e70593c1ba3f36a9c8a2838ab46b63d38";

// How long the client has to read its session file.
inline constexpr std::chrono::milliseconds kSessionFileLifetime{5000};

// "de" for "de", "german", "deutsch" or "ger" in any letter case; "en" for anything else.
std::string clientLanguage(const std::string& language);

// "test" only for exactly "test"; "live" otherwise.
std::string clientChannel(const std::string& channel);

// True when publicKeyHex, lower-cased, is the development channel's key.
bool developmentSwitchOn(const std::string& publicKeyHex);

// "session-<pid>-<startNumber>.jwt": the name of this process's session file for one start.
std::string sessionFileName(uint64_t startNumber);

// Deletes the session files in `dataDir` whose launcher process is no longer running (never
// this process's own, never anything but a regular file of that name pattern). Returns how
// many it deleted. Errors are ignored. At start-up, before any client starts.
size_t removeOrphanedSessionFiles(const std::filesystem::path& dataDir);

// The play callback. Determines the install folder (installDir, else the executable's
// folder); in demo mode a missing client program is a success that starts nothing.
// Otherwise launchClient.
Outcome startGameClient(const SessionInfo& session, const LauncherSettings& settings,
                        bool demoMode = false);

// Writes the session file and starts the client. Done when the process was created; else
// kPlayFailed with "Client nicht gefunden: <path>", "<call> fehlgeschlagen" (CreateProcess,
// posix_spawn: platform::kProgramStartCall), "Launcher wird beendet" once starts are refused, the
// data folder's text (data_folder.h: it cannot be made, or it is another user's or open to others),
// or a German text naming the session file that could not be written. `housekeeper` deletes the
// session file later; null = the process's (clientHousekeeper()).
Outcome launchClient(const SessionInfo& session, const LauncherSettings& settings,
                     const std::filesystem::path& installDir,
                     ClientHousekeeper* housekeeper = nullptr);

// Deletes each session file once its lifetime is over and collects ended clients so that
// none lingers as a zombie. Owns one worker thread, started on first use, run inside the
// thread guard and joined by stop() (or the destructor). Lifetimes and rounds are measured on
// `clock`. Thread-safe.
class ClientHousekeeper {
 public:
  explicit ClientHousekeeper(std::chrono::milliseconds fileLifetime = kSessionFileLifetime,
                             std::chrono::milliseconds reapInterval = std::chrono::seconds(1),
                             platform::Clock& clock = platform::steadyClock());
  ~ClientHousekeeper();
  ClientHousekeeper(const ClientHousekeeper&) = delete;
  ClientHousekeeper& operator=(const ClientHousekeeper&) = delete;

  // A client start holds this from its check to track(): refuseStarts() waits for it, so no
  // client starts once starts are refused. Not owning its lock once they are.
  std::unique_lock<std::mutex> permitStart();

  // Deletes `sessionFile` after the lifetime and collects `client` once it has ended. False,
  // and nothing is tracked, once starts are refused: the caller deletes the file itself.
  bool track(const std::filesystem::path& sessionFile, platform::ChildProcess client);

  // False once starts are refused.
  bool accepting();

  // Called on the housekeeper's thread (without its lock) once per round in which tracked
  // clients ended and were collected, with how many tracked clients still run. Setting it
  // (an empty one too) waits for a call in progress, so the caller may then go away.
  void setClientEnded(std::function<void(size_t stillRunning)> onEnded);

  // No start from now on; waits for a start in progress to be tracked. Harmless twice.
  void refuseStarts();

  // refuseStarts(), then waits until every tracked file is deleted: when its lifetime is over,
  // or at once when its client has ended; then joins the worker. Clients still running are
  // not waited for. Harmless twice.
  void stop();

 private:
  struct Entry {
    platform::Clock::TimePoint deleteAt;
    std::filesystem::path sessionFile;  // empty once deleted
    platform::ChildProcess client;      // empty once collected
  };

  void run();
  void runOnce(std::unique_lock<std::mutex>& lock);
  bool filesLeft() const;  // with mutex_ held

  const std::chrono::milliseconds fileLifetime_;
  const std::chrono::milliseconds reapInterval_;
  platform::Clock& clock_;
  std::mutex startMutex_;  // held by a start from its check to track()
  std::mutex mutex_;       // guards everything below
  std::condition_variable wake_;
  std::vector<Entry> entries_;
  std::mutex callbackMutex_;  // guards onEnded_ and is held while it is called
  std::function<void(size_t)> onEnded_;
  bool stopping_ = false;
  std::thread worker_;
};

// The process's housekeeper used by launchClient.
ClientHousekeeper& clientHousekeeper();

// The process's housekeeper takes no more starts; the launcher calls it when its window goes,
// before it waits for its workers (a play waiting for its refresh then starts nothing).
void refuseClientStarts();

// Stops the process's housekeeper (see ClientHousekeeper::stop: up to kSessionFileLifetime);
// the launcher calls it once its window is gone.
void stopClientHousekeeping();

}  // namespace mirel::launcher
