#include "launcher/play/game_launch.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_spawn.h"
#include "platform/thread_guard.h"

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

// Empty when the client program is there; otherwise the German reason.
std::string checkClientProgram(const fs::path& clientPath) {
  std::error_code error;
  fs::file_status status = fs::status(clientPath, error);
  if (status.type() == fs::file_type::not_found) {
    return "Client nicht gefunden: " + platform::pathToUtf8(clientPath);
  }
  if (error) return "Client nicht prüfbar: " + platform::pathToUtf8(clientPath);
  return {};
}

// A client started without its token could not connect while the launcher showed
// "playing", so a session file that cannot be written stops the start.
bool writeSessionFile(const fs::path& path, const std::string& token, std::string& error) {
  if (!platform::writeFileAtomically(platform::defaultFileSystem(), path, token,
                                     {.access = platform::FileAccess::PrivateToUser})
           .ok()) {
    error = "Sitzungsdatei nicht schreibbar: " + platform::pathToUtf8(path);
    return false;
  }
  return true;
}

std::vector<std::string> clientArguments(const fs::path& clientPath, const SessionInfo& session,
                                         const fs::path& sessionFile,
                                         const LauncherSettings& settings,
                                         const ServerInfo& world) {
  std::vector<std::string> arguments = {
      platform::pathToUtf8(clientPath),
      "--user", session.username,
      "--session-file", platform::pathToUtf8(sessionFile),
      "--connect",
      "--language", clientLanguage(settings.language),
      "--channel", clientChannel(settings.channel),
  };
  if (!world.address.empty()) {
    arguments.push_back("--server");
    arguments.push_back(world.address);
  }
  return arguments;
}

std::vector<std::string> clientEnvironment(const ServerInfo& world,
                                           const LauncherSettings& settings) {
  std::vector<std::string> environment = platform::environmentSnapshot();
  platform::setEnvironmentEntry(
      environment, "MIREL_WORLD_NAME",
      world.name.empty() ? std::nullopt : std::optional<std::string>(world.name));
  platform::setEnvironmentEntry(
      environment, "MIREL_PAK_ALLOW_DEV",
      developmentSwitchOn(settings.publicKeyHex) ? std::optional<std::string>("1")
                                                 : std::nullopt);
  return environment;
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

std::string clientLanguage(const std::string& language) {
  const std::string lower = lowerAscii(language);
  return lower == "de" || lower == "german" || lower == "deutsch" || lower == "ger" ? "de"
                                                                                     : "en";
}

std::string clientChannel(const std::string& channel) {
  return channel == "test" ? "test" : "live";
}

bool developmentSwitchOn(const std::string& publicKeyHex) {
  return publicKeyHex.size() == 64 && lowerAscii(publicKeyHex) == kDevelopmentChannelPublicKeyHex;
}

std::string sessionFileName(uint64_t startNumber) {
  return "session-" + std::to_string(platform::currentProcessId()) + "-" +
         std::to_string(startNumber) + ".jwt";
}

bool startGameClient(const SessionInfo& session, const LauncherSettings& settings,
                     std::string& error, bool demoMode) {
  fs::path installDir = settings.installDir.empty() ? platform::executableDir()
                                                    : platform::pathFromUtf8(settings.installDir);
  if (demoMode) {
    std::error_code ignored;
    if (!fs::exists(installDir / platform::pathFromUtf8(settings.clientExe), ignored)) return true;
  }
  return launchClient(session, settings, installDir, error);
}

bool launchClient(const SessionInfo& session, const LauncherSettings& settings,
                  const fs::path& installDir, std::string& error,
                  ClientHousekeeper* housekeeper) {
  ClientHousekeeper& keeper = housekeeper != nullptr ? *housekeeper : clientHousekeeper();
  const fs::path clientPath = installDir / platform::pathFromUtf8(settings.clientExe);
  if (std::string problem = checkClientProgram(clientPath); !problem.empty()) {
    error = problem;
    return false;
  }
  // A launcher that is closing no longer deletes session files, so it starts no client.
  if (!keeper.accepting()) {
    error = "Launcher wird beendet";
    return false;
  }
  LocalFileFailure failure;
  std::optional<fs::path> dataDir = prepareLauncherDataDir(failure);
  if (!dataDir) {
    error = failure.message;
    return false;
  }
  // Each start has a file of its own, so the deletion after one start never takes the file
  // of a start that followed within the lifetime.
  static std::atomic<uint64_t> startCount{0};
  const fs::path sessionFile = *dataDir / sessionFileName(++startCount);
  if (!writeSessionFile(sessionFile, session.token, error)) return false;

  const ServerInfo world = resolveServer(session, settings.selectedServer);
  platform::ProcessLaunch launch;
  launch.program = clientPath;
  launch.arguments = clientArguments(clientPath, session, sessionFile, settings, world);
  launch.workingDirectory = installDir;
  launch.environment = clientEnvironment(world, settings);

  platform::ChildProcess client;
  std::string spawnError;
  if (!platform::spawnProcess(launch, client, spawnError)) {
    error = "CreateProcess fehlgeschlagen";
    removeQuietly(sessionFile);
    return false;
  }
  // Housekeeping stopped meanwhile: the file must not outlive the launcher, even if the
  // client misses it.
  if (!keeper.track(sessionFile, std::move(client))) removeQuietly(sessionFile);
  return true;
}

ClientHousekeeper::ClientHousekeeper(std::chrono::milliseconds fileLifetime,
                                     std::chrono::milliseconds reapInterval,
                                     platform::Clock& clock)
    : fileLifetime_(fileLifetime), reapInterval_(reapInterval), clock_(clock) {}

ClientHousekeeper::~ClientHousekeeper() { stop(); }

bool ClientHousekeeper::track(const fs::path& sessionFile, platform::ChildProcess client) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    entries_.push_back({clock_.now() + fileLifetime_, sessionFile, std::move(client)});
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
  return true;
}

bool ClientHousekeeper::accepting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !stopping_;
}

void ClientHousekeeper::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void ClientHousekeeper::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    try {
      runOnce(lock);
    } catch (...) {
      // A file that cannot be deleted or a failed wait must not end the launcher; try again
      // on the next round.
      if (!lock.owns_lock()) lock.lock();
      clock_.waitUntil(lock, wake_, clock_.now() + reapInterval_);
    }
  }
}

// One round: delete the files that are due, collect ended clients, then sleep until the next
// file is due or the next collection round, whichever comes first.
void ClientHousekeeper::runOnce(std::unique_lock<std::mutex>& lock) {
  const platform::Clock::TimePoint now = clock_.now();
  auto nextWake = now + reapInterval_;
  size_t ended = 0;
  for (Entry& entry : entries_) {
    if (!entry.sessionFile.empty()) {
      if (entry.deleteAt <= now) {
        removeQuietly(entry.sessionFile);
        entry.sessionFile.clear();
      } else {
        nextWake = std::min(nextWake, entry.deleteAt);
      }
    }
    // A collected id is forgotten at once: it may soon belong to another child.
    if (entry.client.started() && entry.client.collectIfEnded()) ++ended;
  }
  std::erase_if(entries_, [](const Entry& entry) {
    return entry.sessionFile.empty() && !entry.client.started();
  });
  if (ended > 0) {
    const size_t running = static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return entry.client.started(); }));
    lock.unlock();
    {
      // Held through the call, so that setClientEnded({}) returns only once no call is left.
      std::lock_guard calling(callbackMutex_);
      if (onEnded_) platform::runGuarded([&] { onEnded_(running); });
    }
    lock.lock();
  }
  if (entries_.empty()) {
    wake_.wait(lock, [this] { return stopping_ || !entries_.empty(); });
  } else {
    clock_.waitUntil(lock, wake_, nextWake);
  }
}

void ClientHousekeeper::setClientEnded(std::function<void(size_t)> onEnded) {
  std::lock_guard calling(callbackMutex_);
  onEnded_ = std::move(onEnded);
}

ClientHousekeeper& clientHousekeeper() {
  static ClientHousekeeper housekeeper;
  return housekeeper;
}

void stopClientHousekeeping() { clientHousekeeper().stop(); }

}  // namespace mirel::launcher
