// One update run: brings an installation directory to the release a channel publishes, or
// only reports whether it would have to.
//
// The run fetches and verifies the signed manifest, compares it with "installed.json", plans
// the objects to fetch, downloads them on a pool of worker threads into "update-staging",
// moves them into place, records the new state and replaces the running program when the
// channel carries a newer one. Everything it does is reported as ProgressEvents and one
// UpdateResult.
//
// Threads: run() works on the calling thread and starts the transport's pool thread (when it
// has one), download workers (RunEnvironment::requestsInFlight with a pool, else
// `parallel`) and, in repair mode, hashing threads, all joined before it returns. cancel(),
// pause(), resume() and progress() may be called from any thread at any time, on the same runner
// whose run() is in progress; they act on the runner's one RunControl, which reaches the run's
// thread, its workers and every download by reference. onProgress is called from the run's thread
// and from the workers; download progress (kind 1) may arrive concurrently with other events.
//
// The run holds an exclusive lock on the installation for its whole duration; a second run
// on the same installation (in this or another process) fails at once.
//
//   engine::UpdateRequest request;
//   request.channelUrl = "https://cdn.example/live";
//   request.installDir = "/opt/mirel";
//   engine::UpdateRunner runner(std::move(request));
//   // another thread may call runner.cancel(), pause(), resume() and progress() meanwhile
//   engine::UpdateResult result = runner.run();  // never throws
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/progress_event.h"
#include "engine/run_report.h"
#include "engine/verified_release.h"
#include "net/run_control.h"
#include "platform/failure.h"

namespace mirel::platform {
class Clock;
class FileSystem;
}  // namespace mirel::platform

namespace mirel::engine {

enum class UpdateResult : int32_t {
  UpToDate = 0,
  Updated = 1,  // in a checkOnly run: updates are available, nothing was changed
  NeedsRestart = 2,
  Failed = 3,
  Cancelled = 4,
};

// Largest "release.json" a run fetches unless told otherwise: room for a million files with
// paths of 150 characters, in the form mirel-publish writes.
inline constexpr uint64_t kDefaultMaxManifestBytes = 384ull * 1024 * 1024;

// Redirects followed for each request to the channel.
inline constexpr int32_t kChannelRedirects = 5;

struct UpdateRequest {
  std::string channelUrl;            // required
  std::filesystem::path installDir;  // required
  std::vector<uint8_t> publicKey;    // Ed25519, exactly 32 bytes
  ProgressCallback onProgress;       // may be empty
  uint64_t bandwidth = 0;            // bytes per second for the whole run; 0 = no limit
  // Connections to the channel at most; 0 = kAutomaticConnections. Over HTTP/2 the run's
  // requests share as few of them as their streams need; over HTTP/1.1 each carries one
  // request at a time. A transport without multiplexing runs this many workers instead (0: 4).
  int32_t parallel = 0;
  bool repair = false;     // verify installed files by content
  bool checkOnly = false;  // plan only
  bool steamMode = false;  // do nothing, report that updates are skipped
  std::string launcherVersion = "0.0.0";
  std::filesystem::path launcherExe;  // the running program; empty = never update it
  uint64_t maxManifestBytes = kDefaultMaxManifestBytes;  // 0 = the default
  // Take a manifest older than the last one installed ("generatedUtc"), or one of another
  // channel than the installed one (release_freshness.h); refused otherwise.
  bool allowDowngrade = false;
  bool allowChannelSwitch = false;
  // What an earlier run verified (verifiedManifest()); the manifest and signature requests
  // then ask whether each changed. Null: the pair kept in the installation, if any. A pair
  // that no longer verifies with `publicKey` is not asked about. The second look past caches
  // after a mismatch never asks.
  std::shared_ptr<const VerifiedManifest> lastVerified;
};

// What a run takes from its surroundings; tests replace parts of it.
// Connections when UpdateRequest::parallel is 0: enough for HTTP/1.1 servers to stay busy at
// 20 to 100 ms round trips; an HTTP/2 server gets all requests on one connection.
inline constexpr int32_t kAutomaticConnections = 16;
// Workers when the transport has no pool and UpdateRequest::parallel is 0.
inline constexpr int32_t kUnpooledWorkers = 4;

struct RunEnvironment {
  // Free bytes for an unprivileged user on the file system holding the path; nullopt when
  // unknown (the space check is then skipped).
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> freeSpace;
  // Room kept free beyond the bytes a run is about to fetch.
  uint64_t spaceMargin = 64ull * 1024 * 1024;
  // Attempts after the first for a transient object download failure, and the pause before
  // the first of them; each further pause doubles.
  int32_t downloadRetries = 3;
  std::chrono::milliseconds retryPause{1000};
  // Object requests in flight at once (download workers) when the transport has a pool. At a
  // round trip of 20 ms a gigabit link needs about 250 files of 10 KB in flight to stay full;
  // an HTTP/2 server takes them as streams of a few connections (100 each).
  int32_t requestsInFlight = 256;
  // Threads hashing installed files in repair mode; 0 = the number of cores.
  uint32_t hashThreads = 0;
  // The file operations on the installation; null = the real file system.
  platform::FileSystem* fileSystem = nullptr;
  // The time of the pause wait, the pauses between attempts and the bandwidth limit; null =
  // the steady clock.
  platform::Clock* clock = nullptr;
  // How slow the channel may be. Every manifest and object transfer ends as a transport
  // failure (an object's is retried) when a window of minimumRateWindow moves fewer than
  // minimumBytesPerSecond per second; "release.json" and its signature each have to arrive
  // within manifestDeadline. Time the run itself waits (pause, bandwidth limit) is not held
  // against the server.
  uint64_t minimumBytesPerSecond = 1024;
  std::chrono::milliseconds minimumRateWindow{30 * 1000};
  std::chrono::milliseconds manifestDeadline{10 * 60 * 1000};
  // Largest object a manifest entry without "size" may fill in staging.
  uint64_t maxUnsizedObjectBytes = 16ull * 1024 * 1024 * 1024;
  // The current time for a manifest's expiry; empty = the system clock.
  std::function<std::chrono::system_clock::time_point()> wallClock;
};

// The environment of a real run: the platform's free-space query and the defaults above.
RunEnvironment defaultRunEnvironment();

class UpdateRunner {
 public:
  explicit UpdateRunner(UpdateRequest request,
                        RunEnvironment environment = defaultRunEnvironment());
  UpdateRunner(const UpdateRunner&) = delete;
  UpdateRunner& operator=(const UpdateRunner&) = delete;

  // Performs the whole run on the calling thread. Never throws: every failure becomes one
  // Error event and Failed. Call once per runner.
  UpdateResult run();

  // Any thread, any time. Cancel stays set; a second cancel is harmless.
  void cancel() { control_.cancel(); }
  void pause() { control_.pause(); }
  void resume() { control_.resume(); }

  // Any thread; consistent enough for display, not for decisions.
  RunProgress progress() const;

  // After run() returned Failed: the code of the failure that ended it (SignatureRejected,
  // OlderRelease, OtherChannel, ReleaseExpired, a transfer's code, ...), for a caller that
  // decides what to offer; None after any other result. Read on the thread that called run().
  platform::FailureCode failureCode() const { return failureCode_; }

  // After run(): the manifest and signature it verified, for UpdateRequest::lastVerified of
  // the next run; null when it verified none, the channel sent nothing to identify them by,
  // or the manifest is larger than kRememberedManifestBytes. Read on the thread that called
  // run().
  std::shared_ptr<const VerifiedManifest> verifiedManifest() const { return verified_; }

 private:
  UpdateRequest request_;
  RunEnvironment environment_;
  // Cancel, pause, the run's bandwidth limiter and clock; its pause report emits Paused.
  net::RunControl control_;
  RunReport report_;  // the events and the display counters
  platform::FailureCode failureCode_ = platform::FailureCode::None;  // of the run's thread
  std::shared_ptr<const VerifiedManifest> verified_;                 // of the run's thread
};

}  // namespace mirel::engine
