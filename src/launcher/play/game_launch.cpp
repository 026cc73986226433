#include "launcher/play/game_launch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_spawn.h"
#include "platform/program_names.h"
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

bool allDigits(std::string_view text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The launcher process of "session-<pid>-<n>.jwt"; none for any other name.
std::optional<platform::ProcessId> sessionFileOwner(std::string_view name) {
  constexpr std::string_view prefix = "session-";
  constexpr std::string_view suffix = ".jwt";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return std::nullopt;
  }
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view pid = middle.substr(0, dash);
  if (!allDigits(pid) || !allDigits(middle.substr(dash + 1))) return std::nullopt;
  const uint64_t value = std::stoull(std::string(pid));
  if (value == 0 || value > UINT32_MAX) return std::nullopt;
  return static_cast<platform::ProcessId>(value);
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
Outcome writeSessionFile(const fs::path& path, const std::string& token) {
  if (!platform::writeFileAtomically(platform::defaultFileSystem(), path, token,
                                     {.access = platform::FileAccess::PrivateToUser})
           .ok()) {
    return failed(kPlayFailed, "Sitzungsdatei nicht schreibbar: " + platform::pathToUtf8(path));
  }
  return {};
}

std::vector<std::string> clientArguments(const fs::path& clientPath, const SessionInfo& session,
                                         const fs::path& sessionFile,
                                         const LauncherSettings& settings,
                                         const ServerInfo& world) {
  std::vector<std::string> arguments = {
      platform::pathToUtf8(clientPath),
      "--user",
      session.username,
      "--session-file",
      platform::pathToUtf8(sessionFile),
      "--connect",
      "--language",
      clientLanguage(settings.language),
      "--channel",
      clientChannel(settings.channel),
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
      developmentSwitchOn(settings.publicKeyHex) ? std::optional<std::string>("1") : std::nullopt);
  return environment;
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

std::string clientLanguage(const std::string& language) {
  const std::string lower = lowerAscii(language);
  return lower == "de" || lower == "german" || lower == "deutsch" || lower == "ger" ? "de" : "en";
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

Outcome startGameClient(const SessionInfo& session, const LauncherSettings& settings,
                        bool demoMode) {
  fs::path installDir = settings.installDir.empty() ? platform::executableDir()
                                                    : platform::pathFromUtf8(settings.installDir);
  if (demoMode) {
    std::error_code ignored;
    if (!fs::exists(installDir / platform::pathFromUtf8(settings.clientExe), ignored)) return {};
  }
  return launchClient(session, settings, installDir);
}

Outcome launchClient(const SessionInfo& session, const LauncherSettings& settings,
                     const fs::path& installDir, ClientHousekeeper* housekeeper) {
  ClientHousekeeper& keeper = housekeeper != nullptr ? *housekeeper : clientHousekeeper();
  const fs::path clientPath = installDir / platform::pathFromUtf8(settings.clientExe);
  if (std::string problem = checkClientProgram(clientPath); !problem.empty()) {
    return failed(kPlayFailed, std::move(problem));
  }
  // A launcher that is closing starts no client: its window is gone, and its session file
  // would outlive it.
  std::unique_lock<std::mutex> permit = keeper.permitStart();
  if (!permit.owns_lock()) return failed(kPlayFailed, "Launcher wird beendet");
  Result<fs::path> dataDir = prepareLauncherDataDir();
  if (!dataDir.ok()) return failed(kPlayFailed, dataDir.message);
  // Each start has a file of its own, so the deletion after one start never takes the file
  // of a start that followed within the lifetime.
  static std::atomic<uint64_t> startCount{0};
  const fs::path sessionFile = dataDir.value / sessionFileName(++startCount);
  if (Outcome written = writeSessionFile(sessionFile, session.token); !written.ok()) return written;

  const ServerInfo world = resolveServer(session, settings.selectedServer);
  platform::ProcessLaunch launch;
  launch.program = clientPath;
  launch.arguments = clientArguments(clientPath, session, sessionFile, settings, world);
  launch.workingDirectory = installDir;
  launch.environment = clientEnvironment(world, settings);

  platform::ChildProcess client;
  std::string spawnError;
  if (!platform::spawnProcess(launch, client, spawnError)) {
    removeQuietly(sessionFile);
    return failed(kPlayFailed, std::string(platform::kProgramStartCall) + " fehlgeschlagen");
  }
  // The permit keeps housekeeping going until the file is tracked; this is only a safeguard.
  if (!keeper.track(sessionFile, std::move(client))) removeQuietly(sessionFile);
  return {};
}

size_t removeOrphanedSessionFiles(const fs::path& dataDir) {
  size_t removed = 0;
  std::error_code error;
  fs::directory_iterator walk(dataDir, error);
  if (error) return 0;
  const platform::ProcessId self = platform::currentProcessId();
  for (fs::directory_iterator end; walk != end; walk.increment(error)) {
    if (error) break;
    std::error_code statusError;
    if (platform::entryType(*walk, statusError) != fs::file_type::regular || statusError) continue;
    std::optional<platform::ProcessId> owner =
        sessionFileOwner(platform::pathToUtf8(walk->path().filename()));
    if (!owner || *owner == self || platform::isProcessAlive(*owner)) continue;
    std::error_code removeError;
    if (fs::remove(walk->path(), removeError)) ++removed;
  }
  return removed;
}

ClientHousekeeper::ClientHousekeeper(std::chrono::milliseconds fileLifetime,
                                     std::chrono::milliseconds reapInterval, platform::Clock& clock)
    : fileLifetime_(fileLifetime), reapInterval_(reapInterval), clock_(clock) {}

ClientHousekeeper::~ClientHousekeeper() { stop(); }

std::unique_lock<std::mutex> ClientHousekeeper::permitStart() {
  std::unique_lock<std::mutex> permit(startMutex_);
  if (!accepting()) permit.unlock();
  return permit;
}

bool ClientHousekeeper::track(const fs::path& sessionFile, platform::ChildProcess client) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    entries_.push_back({clock_.now() + fileLifetime_, sessionFile, std::move(client)});
    if (!worker_.joinable())
      worker_ = std::thread([this] { platform::runGuarded([this] { run(); }); });
  }
  wake_.notify_all();
  return true;
}

bool ClientHousekeeper::accepting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !stopping_;
}

void ClientHousekeeper::refuseStarts() {
  // Taking the start lock waits for a start that has passed its check.
  std::lock_guard<std::mutex> permit(startMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
}

void ClientHousekeeper::stop() {
  refuseStarts();
  wake_.notify_all();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

bool ClientHousekeeper::filesLeft() const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const Entry& entry) { return !entry.sessionFile.empty(); });
}

void ClientHousekeeper::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_ || filesLeft()) {
    const platform::GuardOutcome outcome = platform::runGuarded([&] { runOnce(lock); });
    if (outcome.failed) {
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
      // Closing: a client that has ended needs its file no more.
      const bool clientGone = stopping_ && !entry.client.started();
      if (entry.deleteAt <= now || clientGone) {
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
    const size_t running =
        static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& entry) {
          return entry.client.started();
        }));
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
  } else if (stopping_ && !filesLeft()) {
    return;  // only running clients are left, and they are not waited for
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

void refuseClientStarts() { clientHousekeeper().refuseStarts(); }

void stopClientHousekeeping() { clientHousekeeper().stop(); }

}  // namespace mirel::launcher
