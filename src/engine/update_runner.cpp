#include "engine/update_runner.h"

#include <sodium.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "engine/apply_staging.h"
#include "engine/chunks/chunked_fetch.h"
#include "engine/download_retry.h"
#include "engine/file_planning.h"
#include "engine/installation_layout.h"
#include "engine/installed_state.h"
#include "engine/make_room.h"
#include "engine/object_store.h"
#include "engine/obsolete_files.h"
#include "engine/path_index.h"
#include "engine/release/manifest.h"
#include "engine/release/release_freshness.h"
#include "engine/release/release_path.h"
#include "engine/release/trust_anchors.h"
#include "engine/release/utc_time.h"
#include "engine/repair_hashes.h"
#include "engine/verified_release.h"
#include "engine/worker_pool.h"
#include "net/download.h"
#include "net/transfer_pool.h"
#include "net/url.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/installation_lock.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/thread_guard.h"

namespace mirel::engine {

namespace {

using platform::Failure;
using platform::FailureCode;

constexpr ProgressKind kManifest = ProgressKind::Manifest;
constexpr ProgressKind kStage = ProgressKind::Stage;
constexpr ProgressKind kDone = ProgressKind::Done;
constexpr ProgressKind kError = ProgressKind::Error;
constexpr ProgressKind kCancelled = ProgressKind::Cancelled;
constexpr ProgressKind kPaused = ProgressKind::Paused;

constexpr uint64_t kSignatureBytes = 64;

constexpr const char* kLockBusyText =
    "Die Installation wird gerade von einem anderen Programm aktualisiert. "
    "Bitte warten, bis es fertig ist, und dann erneut versuchen.";

std::string tooOldText(const std::string& launcherVersion, const std::string& minimum) {
  return "Der Launcher (" + launcherVersion + ") ist zu alt für diesen Kanal (mindestens " +
         minimum + "). Bitte den Launcher neu herunterladen.";
}

std::string tooOldWithoutUpdateText(const std::string& launcherVersion,
                                    const std::string& minimum) {
  return "Der Launcher (" + launcherVersion + ") ist zu alt für diesen Kanal (mindestens " +
         minimum + "), und der Kanal liefert keinen neueren. Bitte den Launcher neu herunterladen.";
}

// Whole mebibytes, rounded up, so that "needs 1 MB, has 1 MB" never appears.
std::string mebibytes(uint64_t bytes) {
  constexpr uint64_t kMiB = 1024 * 1024;
  return std::to_string(bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0)) + " MB";
}

std::string notEnoughSpaceText(uint64_t needed, uint64_t available) {
  return "Nicht genug freier Speicherplatz im Installationsordner: Das Update braucht " +
         mebibytes(needed) + ", frei sind " + mebibytes(available) +
         ". Bitte Platz schaffen und erneut versuchen.";
}

std::string manifestTooLargeText(uint64_t limit) {
  return "Das Manifest (release.json) ist größer als erlaubt (höchstens " + std::to_string(limit) +
         " Bytes).";
}

std::string manifestDeadlineText(const std::string& name, std::chrono::milliseconds deadline) {
  const auto seconds = (deadline.count() + 999) / 1000;
  return "Der Server hat " + name + " nicht innerhalb von " + std::to_string(seconds) +
         (seconds == 1 ? " Sekunde" : " Sekunden") + " geliefert (Zeitüberschreitung).";
}

// Sizes come from the manifest: a sum that wraps would let any update pass the space check.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

std::string readFileOrThrow(const std::filesystem::path& path) {
  std::string content;
  if (!platform::readWholeFile(path, &content)) {
    throw Failure(FailureCode::FileSystem, "cannot read " + platform::pathToUtf8(path));
  }
  return content;
}

}  // namespace

RunEnvironment defaultRunEnvironment() {
  RunEnvironment environment;
  environment.freeSpace = [](const std::filesystem::path& path) {
    return platform::defaultFileSystem().availableSpace(path);
  };
  return environment;
}

// The state of one run while run() is in progress; its methods are the run's steps in order.
class UpdateRun {
 public:
  UpdateRun(const UpdateRequest& request, const RunEnvironment& environment,
            net::RunControl& control, RunReport& report, platform::InstallationLock& lock,
            std::shared_ptr<const VerifiedManifest>& verified)
      : report_(report),
        verified_(verified),
        request_(request),
        environment_(environment),
        control_(control),
        fs_(environment_.fileSystem ? *environment_.fileSystem : platform::defaultFileSystem()),
        lock_(lock) {}

  // The whole run, step by step; every failure leaves as an exception, for run() to hand to
  // reportFailure.
  UpdateResult execute() {
    if (sodium_init() < 0) throw Failure(FailureCode::Internal, "libsodium init failed");
    if (request_.steamMode) return done(UpdateResult::UpToDate, "steam mode: updates skipped");
    checkRequest();
    prepareInstallation();

    report_.emit(kManifest, "release.json", 0, 0, "fetch");
    control_.waitWhilePaused(net::WaitingPoint::Run);
    if (control_.cancelled()) return cancelled("cancelled");

    prepareDownloads();
    if (!fetchManifest()) {
      // What an earlier run staged stays: each object is checked against its hash before use.
      failedFile_ = "release.json";
      throw Failure(FailureCode::SignatureRejected, "signature rejected");
    }
    manifest_ = parseReleaseManifest(manifestBytes_);
    manifestBytes_ = std::string();  // the parsed form is all the run needs from here on
    refuseReleaseOverActiveAnchors(manifest_, request_.installDir);
    checkLauncherAge();
    oldState_ = readInstalledState(request_.installDir);
    checkFreshness();
    newState_.protocolVersion = 1;
    newState_.channel = manifest_.channel;
    newState_.version = manifest_.version;
    newState_.generatedUtc = manifest_.generatedUtc;
    if (!tooOld_) {
      planFiles();
      // A repair can hash for minutes; a cancel meanwhile ends the run before any download.
      if (request_.repair && control_.cancelled()) return cancelled("cancelled");
    }
    checkSelfUpdate();

    if (request_.checkOnly) return finishCheckOnly();
    if (!tooOld_) settleLeftoverPending();
    if (jobs_.jobs.empty() && !request_.repair) {
      removeObsoleteFiles(request_.installDir, oldState_, newState_, fs_);
      writeInstalledState(request_.installDir, newState_, fs_);
      recordAcceptedRelease();
      keepVerifiedPair();
      removeStaging();
      // The record names the new contents, but the disk has them only once they are applied.
      if (pendingLeft_) return done(UpdateResult::NeedsRestart, "needs restart");
      return done(UpdateResult::UpToDate, "up to date");
    }
    if (auto failure = downloadJobs()) {
      if (failure->code() == FailureCode::Cancelled && control_.cancelled()) {
        return cancelled(failure->what());
      }
      // Staging keeps every verified object and every partial download, so the next run
      // continues them with Range requests; only what failed its hash is already gone.
      throw *failure;
    }
    if (control_.cancelled()) return cancelled("cancelled");
    return finish();
  }

  // The one end of a failed run, whatever threw: its Error event, naming the file to blame
  // when there is one.
  void reportFailure(const platform::GuardOutcome& outcome) {
    report_.emit(kError, failedFile_, 0, 0, outcome.text);
  }

 private:
  UpdateResult done(UpdateResult result, const std::string& message) {
    report_.emit(kDone, "", 0, 0, message);
    return result;
  }

  // Staging stays, so that the next run continues the partial downloads.
  UpdateResult cancelled(const std::string& message) {
    report_.emit(kCancelled, "", 0, 0, message);
    return UpdateResult::Cancelled;
  }

  void checkRequest() const {
    if (request_.channelUrl.empty() || request_.installDir.empty()) {
      throw Failure(FailureCode::InvalidRequest, "channel URL and install dir are required");
    }
    if (request_.publicKey.size() != 32) {
      throw Failure(FailureCode::InvalidRequest, "public key must be 32 bytes");
    }
  }

  // Creates the installation folder, takes the installation lock for the rest of the run and
  // clears what an earlier run left for this moment.
  void prepareInstallation() {
    std::error_code error;
    std::filesystem::create_directories(request_.installDir, error);
    if (error) {
      throw Failure(FailureCode::FileSystem,
                    "Der Installationsordner " + platform::pathToUtf8(request_.installDir) +
                        " kann nicht angelegt werden: " + platform::fileErrorWords(error) + ".",
                    error.value());
    }
    switch (lock_.acquire(request_.installDir)) {
      case platform::LockResult::Acquired: break;
      case platform::LockResult::Busy: throw Failure(FailureCode::LockBusy, kLockBusyText);
      case platform::LockResult::Failed:
        throw Failure(FailureCode::FileSystem,
                      "Die Installation konnte nicht gesperrt werden (" + lock_.error() + ").");
    }
    pendingLeft_ =
        !applyPendingReplacements(request_.installDir, 0, fs_, {}, [this](const std::string& text) {
          report_.emit(kStage, "pending-replace.json", 0, 0, text);
        });
    if (pendingLeft_) leftoverPending_ = readPendingReplacements(request_.installDir);
    removeAltFiles(request_.installDir, fs_);
  }

  // Replacements an earlier run left stay pending only while this release keeps their target
  // with their content and no job of this run writes their staged source. The others are
  // dropped before anything is fetched: first the record stops vouching for their targets,
  // then the pending file loses them, so that a crash in between leaves nothing vouched for
  // that is not on the disk.
  void settleLeftoverPending() {
    if (leftoverPending_.empty()) return;
    const InstallationLayout layout(request_.installDir);
    PathIndex planned(newState_.files);
    std::vector<PendingMove> kept;
    std::unordered_set<std::string> dropped;
    for (PendingMove& item : leftoverPending_) {
      const std::string path = normalReleasePath(layout.releasePathOf(item.to));
      const InstalledFile* before = findInstalledFile(oldState_, path);
      const std::string content = !item.sha256.empty() ? item.sha256 : before ? before->sha256 : "";
      const size_t found = planned.find(path);
      const bool stays = !path.empty() && !jobs_.contains(path) && found != PathIndex::npos &&
                         newState_.files[found].sha256 == content;
      if (stays) {
        item.sha256 = content;
        kept.push_back(std::move(item));
        continue;
      }
      dropped.insert(path);
      report_.emit(kStage, "pending-replace.json", 0, 0,
                   "pending replacement dropped (superseded by this release): " +
                       printablePath(platform::pathToUtf8(item.from.generic_string())) + " -> " +
                       printablePath(platform::pathToUtf8(item.to.generic_string())));
      // A job at the same path continues or replaces the staged file by its own check.
      if (!jobs_.contains(path)) fs_.remove(item.from);
    }
    leftoverPending_ = std::move(kept);
    if (dropped.empty()) return;
    const size_t before = oldState_.files.size();
    std::erase_if(oldState_.files,
                  [&](const InstalledFile& file) { return dropped.count(file.path) > 0; });
    if (oldState_.files.size() != before) writeInstalledState(request_.installDir, oldState_, fs_);
    if (leftoverPending_.empty()) {
      fs_.remove(layout.pendingFile());
      pendingLeft_ = false;
    } else {
      writePendingReplacements(request_.installDir, leftoverPending_, fs_);
    }
  }

  // The manifest goes into staging like every download. A check writes nothing else, so on an
  // installation it may only read it fetches the manifest into a private folder elsewhere.
  void prepareDownloads() {
    manifestFolder_ = stagingDir(request_.installDir);
    std::error_code error;
    std::filesystem::create_directories(manifestFolder_, error);
    if (!error) return;
    if (request_.checkOnly) {
      if (std::optional<std::filesystem::path> elsewhere =
              platform::createPrivateTemporaryFolder("mirel-check-")) {
        manifestFolder_ = *elsewhere;
        ownManifestFolder_ = true;
        return;
      }
    }
    throw Failure(FailureCode::FileSystem,
                  "In den Installationsordner " + platform::pathToUtf8(request_.installDir) +
                      " kann nicht geschrieben werden: " + platform::fileErrorWords(error) + ".",
                  error.value());
  }

  // Download progress goes to the listener straight from the downloading thread, without the
  // event lock, so a slow listener never holds up the other workers' events.
  net::ByteProgress downloadProgress(const net::DownloadRequest& request) const {
    if (!request_.onProgress) return {};
    return [this, &request](uint64_t bytesDone) {
      request_.onProgress(downloadProgressEvent(request, bytesDone));
    };
  }

  // Downloads "release.json" and its signature on this thread; false when the signature does
  // not match the channel key. The two staged files are gone when it returns or throws, so a
  // hostile manifest cannot keep the disk filled.
  bool fetchManifest() {
    // Under names no release path can take, so that they never meet a file staged for the
    // release (a game's own "release.json", or the source of a postponed replacement).
    const std::filesystem::path manifestPath =
        InstallationLayout::freshOf(manifestFolder_ / "release.json");
    const std::filesystem::path signaturePath =
        InstallationLayout::freshOf(manifestFolder_ / "release.json.sig");
    if (!request_.lastVerified) stored_ = readVerifiedRelease(request_.installDir);
    try {
      bool verified = fetchManifestFiles(manifestPath, signaturePath, false);
      // A cache that holds one of the two stale serves a pair that does not match: once more
      // past every cache before the signature counts as rejected.
      // A server that cannot answer that second look leaves the first answer standing.
      if (!verified) {
        try {
          verified = fetchManifestFiles(manifestPath, signaturePath, true);
        } catch (const Failure& failure) {
          if (failure.code() == FailureCode::Cancelled) throw;
        }
      }
      removeManifestFiles(manifestPath, signaturePath);
      return verified;
    } catch (...) {
      removeManifestFiles(manifestPath, signaturePath);
      throw;
    }
  }

  // With `bypassCaches` each request also carries a query of its own, which a cache that
  // ignores the no-cache headers still takes for another URL; the channel's files are static.
  // Without it, the manifest's request asks whether it changed since the pair an earlier run
  // verified, and a 304 takes that run's bytes; the signature always comes fresh, so a 304 that
  // covers a newer release (the validator could not tell them apart) leaves a pair that does
  // not match, and the pair is verified all the same.
  bool fetchManifestFiles(const std::filesystem::path& manifestPath,
                          const std::filesystem::path& signaturePath, bool bypassCaches) {
    const uint64_t manifestLimit =
        request_.maxManifestBytes != 0 ? request_.maxManifestBytes : kDefaultMaxManifestBytes;
    const std::string query = bypassCaches ? "?fresh=" + std::to_string(randombytes_random()) : "";
    const VerifiedManifest* previous = bypassCaches ? nullptr : askablePrevious();
    net::DownloadAnswer manifestAnswer;
    const net::DownloadRequest manifestRequest{
        .url = net::joinUrl(request_.channelUrl, "release.json") + query,
        .destination = manifestPath,
        .expectedSize = 0,
        .allowResume = false,
        .sizeLimit = manifestLimit,
        .limits = channelLimits(true),
        .bypassCaches = bypassCaches,
        .ifChanged = previous ? previous->manifestValidator : net::Validator{},
        .answer = &manifestAnswer,
        // A few hundred kilobytes of JSON shrink to a third: fewer round trips of a new
        // connection's slow start before the first object can be asked for.
        .acceptGzip = true};
    // A signature is 64 bytes: a 65th ends the transfer, and the signature is rejected.
    const net::DownloadRequest signatureRequest{
        .url = net::joinUrl(request_.channelUrl, "release.json.sig") + query,
        .destination = signaturePath,
        .expectedSize = 0,
        .allowResume = false,
        .sizeLimit = kSignatureBytes,
        .limits = channelLimits(true),
        .bypassCaches = bypassCaches};
    auto fetchManifestPart = [&] {
      try {
        downloadManifestPart(manifestRequest, "release.json");
      } catch (const Failure& failure) {
        if (failure.code() != FailureCode::ReplyTooLarge) throw;
        throw Failure(FailureCode::ReplyTooLarge, manifestTooLargeText(manifestLimit));
      }
    };
    bool signatureTooLarge = false;
    auto fetchSignaturePart = [&] {
      try {
        downloadManifestPart(signatureRequest, "release.json.sig");
      } catch (const Failure& failure) {
        if (failure.code() != FailureCode::ReplyTooLarge) throw;
        signatureTooLarge = true;
      }
    };
    // Without a pool each request holds a connection of its own: both at once whenever the
    // run may open two.
    if (control_.transferPool() != nullptr || request_.parallel != 1) {
      fetchBothAtOnce(fetchManifestPart, fetchSignaturePart);
    } else {
      fetchManifestPart();
      fetchSignaturePart();
    }
    if (signatureTooLarge) return false;
    // A 304 answers only a request that asked, and only `previous` asks.
    manifestBytes_ =
        manifestAnswer.notModified ? previous->manifest : readFileOrThrow(manifestPath);
    const std::string signature = readFileOrThrow(signaturePath);
    if (!verifySignature(manifestBytes_, signature, channelKey())) return false;
    remember(manifestAnswer.notModified ? previous->manifestValidator : manifestAnswer.validator,
             signature);
    return true;
  }

  std::string_view channelKey() const {
    return {reinterpret_cast<const char*>(request_.publicKey.data()), request_.publicKey.size()};
  }

  // The earlier pair to ask about: of this channel, still verifying with this key, and with
  // something to ask by. A pair that fails here is never taken back on a 304.
  const VerifiedManifest* askablePrevious() const {
    const VerifiedManifest* previous =
        request_.lastVerified ? request_.lastVerified.get() : stored_.get();
    if (!previous || previous->channelUrl != request_.channelUrl) return nullptr;
    if (previous->manifestValidator.empty()) return nullptr;
    // A 304 must not bring in more than the request would have accepted.
    const uint64_t limit =
        request_.maxManifestBytes != 0 ? request_.maxManifestBytes : kDefaultMaxManifestBytes;
    if (previous->manifest.size() >= limit) return nullptr;
    if (!verifySignature(previous->manifest, previous->signature, channelKey())) return nullptr;
    return previous;
  }

  // The verified pair for the next run, when it is worth keeping.
  void remember(net::Validator manifestValidator, const std::string& signature) {
    if (manifestValidator.empty() || manifestBytes_.size() > kRememberedManifestBytes) return;
    verified_ = std::make_shared<const VerifiedManifest>(
        VerifiedManifest{.channelUrl = request_.channelUrl,
                         .manifest = manifestBytes_,
                         .signature = signature,
                         .manifestValidator = std::move(manifestValidator)});
  }

  // Both requests in flight together (with a pool: streams of one connection; without one:
  // two connections), so an up-to-date run waits one round trip for the two instead of two.
  // The signature goes on a second owned thread; a failure of the manifest wins over one of
  // the signature, as when they go one after the other.
  void fetchBothAtOnce(const std::function<void()>& manifest,
                       const std::function<void()>& signature) {
    std::optional<Failure> failures[2];
    const std::function<void()>* parts[2] = {&manifest, &signature};
    std::optional<Failure> poolFailure = runWorkerPool(2, 2, [&](size_t, size_t index) {
      platform::GuardOutcome outcome = platform::runGuarded(*parts[index]);
      if (outcome.failed) failures[index] = outcome.failure();
    });
    if (poolFailure) throw *poolFailure;
    for (const std::optional<Failure>& failure : failures) {
      if (failure) throw *failure;
    }
  }

  // A transport failure once the deadline has passed is the deadline's: its text says so. The
  // transport's timer counts in whole milliseconds from a moment of its own, so it may fire a
  // little before the run's clock reaches the deadline.
  void downloadManifestPart(const net::DownloadRequest& request, const std::string& name) {
    constexpr std::chrono::milliseconds kTimerSlack{50};
    platform::Clock& clock = control_.clock();
    const platform::Clock::TimePoint started = clock.now();
    try {
      downloadFile(request, control_, downloadProgress(request));
    } catch (const Failure& failure) {
      const std::chrono::milliseconds deadline = environment_.manifestDeadline;
      if (failure.code() != FailureCode::Transport ||
          deadline <= std::chrono::milliseconds::zero() ||
          clock.now() - started + kTimerSlack < deadline) {
        throw;
      }
      throw Failure(FailureCode::Transport, manifestDeadlineText(name, deadline), failure.detail());
    }
  }

  // What was staged for the manifest, and the staging folder when nothing else is in it.
  void removeManifestFiles(const std::filesystem::path& manifestPath,
                           const std::filesystem::path& signaturePath) {
    fs_.remove(manifestPath);
    fs_.remove(signaturePath);
    fs_.remove(manifestPath.parent_path());
  }

  // The limits of every request to the channel; the manifest's deadline for the manifest and
  // its signature.
  net::TransferLimits channelLimits(bool manifest) const {
    net::TransferLimits limits;
    if (manifest) limits.totalTimeout = environment_.manifestDeadline;
    limits.minimumBytesPerSecond = environment_.minimumBytesPerSecond;
    limits.minimumRateWindow = environment_.minimumRateWindow;
    limits.maxRedirects = kChannelRedirects;
    return limits;
  }

  // Rollback, freeze and channel swap (release_freshness.h), before anything is planned.
  void checkFreshness() {
    FreshnessRules rules;
    rules.allowOlder = request_.allowDowngrade;
    rules.allowOtherChannel = request_.allowChannelSwitch;
    rules.nowUtc = utcTimeText(environment_.wallClock ? environment_.wallClock()
                                                      : std::chrono::system_clock::now());
    accepted_ = readAcceptedRelease(request_.installDir);
    const AcceptedRelease latest =
        latestKnownRelease(accepted_, AcceptedRelease{oldState_.channel, oldState_.generatedUtc});
    checkReleaseFreshness(manifest_, latest, oldState_.channel, rules);
  }

  // Beside the record, so the next run asks whether the pair changed; an unchanged one is not
  // written again, and one that cannot be written only costs the next run the manifest.
  void keepVerifiedPair() {
    if (!verified_ || (stored_ && *stored_ == *verified_)) return;
    writeVerifiedRelease(request_.installDir, *verified_, fs_);
  }

  // Beside every write of the record; an unchanged one is not written again.
  void recordAcceptedRelease() {
    const AcceptedRelease now = acceptedFrom(manifest_);
    if (now.channel == accepted_.channel && now.generatedUtc == accepted_.generatedUtc) return;
    writeAcceptedRelease(request_.installDir, now, fs_);
  }

  void checkLauncherAge() {
    tooOld_ = compareVersions(request_.launcherVersion, manifest_.minLauncherVersion) < 0;
    if (tooOld_ && request_.launcherExe.empty()) {
      throw Failure(FailureCode::LauncherTooOld,
                    tooOldText(request_.launcherVersion, manifest_.minLauncherVersion));
    }
  }

  // Plans every manifest file in manifest order. A repair hashes the installed files on
  // several threads first and plans with those results.
  void planFiles() {
    PrecomputedHashes hashes;
    FileHasher hasher;
    if (request_.repair) {
      hashes.compute(repairCandidates(request_.installDir, manifest_, oldState_),
                     environment_.hashThreads, control_.cancelFlag());
      if (control_.cancelled()) return;
      hasher = hashes.hasher();
    }
    newState_.files.reserve(manifest_.files.size());
    FilePlanner planner(request_.installDir, oldState_, request_.repair, newState_, jobs_, hasher);
    for (const ManifestFile& file : manifest_.files) planner.plan(file);
  }

  void checkSelfUpdate() {
    if (!request_.launcherExe.empty()) {
      launcherUpdate_ =
          checkLauncherUpdate(manifest_, request_.launcherExe, request_.installDir, jobs_,
                              [this](const ProgressEvent& event) { report_.emitEvent(event); });
    }
    if (tooOld_ && !launcherUpdate_) {
      throw Failure(
          FailureCode::LauncherTooOld,
          tooOldWithoutUpdateText(request_.launcherVersion, manifest_.minLauncherVersion));
    }
  }

  UpdateResult finishCheckOnly() {
    const bool available = !jobs_.jobs.empty();
    // The display counters say what an update would fetch, so a caller can show its size.
    uint64_t bytes = 0;
    for (const UpdateJob& job : jobs_.jobs) bytes = saturatingAdd(bytes, job.size);
    report_.planned(jobs_.jobs.size(), 0, bytes);
    if (!available && pendingLeft_) {
      removeStaging();
      return done(UpdateResult::NeedsRestart, "needs restart");
    }
    report_.emit(kDone, "", 0, 0, available ? "updates available" : "up to date");
    // Partial downloads of an earlier run are worth keeping while there is something to fetch.
    if (!available) removeStaging();
    return available ? UpdateResult::Updated : UpdateResult::UpToDate;
  }

  // The bytes each job already has in staging from an interrupted run; a file longer than
  // its object counts as nothing, since it is discarded before the download.
  std::vector<uint64_t> stagedBytes() const {
    const std::filesystem::path staging = stagingDir(request_.installDir);
    std::vector<uint64_t> staged;
    staged.reserve(jobs_.jobs.size());
    for (const UpdateJob& job : jobs_.jobs) {
      std::error_code error;
      const uint64_t size =
          mayBeStaged() ? std::filesystem::file_size(resolveReleasePath(staging, job.path), error)
                        : 0;
      staged.push_back(error || size > job.size ? 0 : size);
    }
    return staged;
  }

  // Refuses to start when the installation's file system cannot take what is about to be
  // fetched, so that a full disk never shows up halfway through as a write error.
  void checkFreeSpace(uint64_t bytesTotal, uint64_t bytesStaged) const {
    const uint64_t toFetch = bytesTotal - bytesStaged;
    if (toFetch == 0 || !environment_.freeSpace) return;
    const std::optional<uint64_t> available = environment_.freeSpace(request_.installDir);
    const uint64_t needed = saturatingAdd(toFetch, environment_.spaceMargin);
    if (available && *available < needed) {
      throw Failure(FailureCode::NotEnoughSpace, notEnoughSpaceText(needed, *available));
    }
  }

  // A staging folder that is missing or empty (the manifest's files are gone by now) has no
  // bytes of an earlier run: then no object's path there needs a status query (five per
  // object otherwise, all failing on a fresh install).
  static bool holdsNothing(const std::filesystem::path& staging) {
    std::error_code error;
    std::filesystem::directory_iterator entry(staging, error);
    if (error) return error == std::errc::no_such_file_or_directory;
    return entry == std::filesystem::directory_iterator();
  }

  bool mayBeStaged() const { return !stagingFresh_; }

  // One object download with retries, keeping progress() in step. `counted` is what the run
  // has counted for this job so far (its staged bytes at planning, then what each attempt
  // reported); it lives across attempts and refetches, so every byte counts once and a
  // download that starts over from 0 takes its bytes back. Runs on a worker.
  void downloadCounted(const net::DownloadRequest& request, net::RunControl& control,
                       const net::ByteProgress& forward, uint64_t& counted) {
    discardOverlong(request, counted);
    const net::ByteProgress counting = [this, &counted, &forward](uint64_t bytesDone) {
      report_.addBytesDone(bytesDone - counted);  // modulo 2^64: may go back
      counted = bytesDone;
      if (forward) forward(bytesDone);
    };
    RetryPolicy policy;
    policy.retries = environment_.downloadRetries;
    policy.firstPause = environment_.retryPause;
    retryTransient([&] { downloadFile(request, control, counting); }, policy, control);
    if (request.expectedSize != 0) {
      report_.addBytesDone(request.expectedSize - counted);
      counted = request.expectedSize;
    }
  }

  // A staged file longer than its object was left by a run for another release; resuming it
  // could only ask for bytes beyond the end.
  void discardOverlong(const net::DownloadRequest& request, uint64_t& counted) {
    if (!mayBeStaged()) return;
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(request.destination, error);
    // Without a size (or for an empty object) no range can continue a non-empty leftover.
    if (!error && size > 0 && (request.expectedSize == 0 || size > request.expectedSize)) {
      fs_.remove(request.destination);
      report_.takeBytesDone(counted);
      counted = 0;
    }
  }

  // The worker step. A file that an earlier, interrupted run left in staging may belong to
  // another release (the channel moved on, or the player went back); when it fails the hash
  // check it is fetched once more from the start instead of failing the run.
  void fetchJob(const FetchContext& shared, const UpdateJob& job, uint64_t stagedAtPlanning,
                std::unique_ptr<net::FileHashQueue>& hashQueue) {
    // An object that failed its check on this worker's hashing thread ends the run here.
    if (hashQueue) hashQueue->throwIfFailed();
    if (fetchByChunks(shared, job, chunkedSettings_)) {
      // The chunked path counts only what it fetches into the job's share of the total, so
      // bytes staged before the run leave the done count again.
      report_.takeBytesDone(stagedAtPlanning);
      report_.fileDone();
      return;
    }
    const std::filesystem::path staged =
        resolveReleasePath(stagingDir(request_.installDir), job.path);
    std::error_code error;
    const uint64_t leftOver = mayBeStaged() ? std::filesystem::file_size(staged, error) : 0;
    const bool hadLeftOver = !error && leftOver > 0;
    uint64_t counted = stagedAtPlanning;
    FetchContext context = shared;
    // A leftover is checked before the step returns, so that a mismatch can start it over.
    if (useHashQueues_ && !hadLeftOver && job.size >= net::FileHashQueue::kWorthFrom) {
      if (!hashQueue) hashQueue = std::make_unique<net::FileHashQueue>();
      context.hashQueue = hashQueue.get();
    }
    context.download = [this, &counted](const net::DownloadRequest& request,
                                        net::RunControl& control,
                                        const net::ByteProgress& onBytes) {
      downloadCounted(request, control, onBytes, counted);
    };
    try {
      fetchObject(context, job);
    } catch (const Failure& failure) {
      if (!hadLeftOver || failure.code() != FailureCode::HashMismatch) throw;
      fs_.remove(staged);
      fetchObject(context, job);
    }
  }

  // The chunked path counts only the bytes it fetches; its retries are those of whole objects.
  ChunkedFetchSettings chunkedFetchSettings() {
    ChunkedFetchSettings settings;
    settings.indexNames = &chunkIndexNames_.emplace(manifest_);
    settings.retry.retries = environment_.downloadRetries;
    settings.retry.firstPause = environment_.retryPause;
    settings.cuttingThreads = environment_.hashThreads;
    settings.adjustTotal = [this](int64_t delta) { report_.addBytesTotal(delta); };
    settings.countFetched = [this](uint64_t bytes) { report_.addBytesDone(bytes); };
    return settings;
  }

  // Fetches every job on the worker pool. Returns the first failure.
  std::optional<Failure> downloadJobs() {
    chunkedSettings_ = chunkedFetchSettings();
    stagingFresh_ = holdsNothing(stagingDir(request_.installDir));
    if (mayBeStaged()) clearStagingFor(stagingDir(request_.installDir), jobPaths(), fs_);
    // Bytes an interrupted run left in staging count as done from the start, once; so the
    // counters only move by what this run fetches, and a speed drawn from them is real.
    const std::vector<uint64_t> staged = stagedBytes();
    uint64_t bytesTotal = 0;
    uint64_t bytesStaged = 0;
    for (size_t index = 0; index < jobs_.jobs.size(); ++index) {
      bytesTotal = saturatingAdd(bytesTotal, jobs_.jobs[index].size);
      bytesStaged = saturatingAdd(bytesStaged, staged[index]);
    }
    checkFreeSpace(bytesTotal, bytesStaged);
    report_.planned(jobs_.jobs.size(), bytesStaged, bytesTotal);

    FetchContext context;
    context.channelUrl = request_.channelUrl;
    context.installDir = request_.installDir;
    context.control = &control_;
    context.emit = [this](const ProgressEvent& event) { report_.emitEvent(event); };
    context.progress = request_.onProgress;
    context.fs = &fs_;
    context.limits = channelLimits(false);
    context.unsizedObjectLimit = environment_.maxUnsizedObjectBytes;
    context.checked = [this] { report_.fileDone(); };
    // Each worker hashes on a thread of its own, made for its first object worth it, so it
    // receives the next object while the last one is hashed and checked.
    // With a pool, as many workers as requests in flight, each hashing what it receives
    // itself (the pool's thread receives meanwhile); without one, one worker per connection.
    const bool pooled = control_.transferPool() != nullptr;
    const int32_t workers = pooled ? std::max(1, environment_.requestsInFlight)
                                   : (request_.parallel > 0 ? request_.parallel : kUnpooledWorkers);
    useHashQueues_ = !pooled;
    std::vector<std::unique_ptr<net::FileHashQueue>> hashQueues(
        workerCount(jobs_.jobs.size(), workers));
    std::optional<Failure> failure =
        runWorkerPool(jobs_.jobs.size(), workers, [&](size_t worker, size_t index) {
          fetchJob(context, jobs_.jobs[index], staged[index], hashQueues[worker]);
        });
    if (failure) return failure;  // the queues drop what they still hold
    for (std::unique_ptr<net::FileHashQueue>& queue : hashQueues) {
      if (!queue) continue;
      platform::GuardOutcome outcome = platform::runGuarded([&] { queue->finish(); });
      if (outcome.failed) return outcome.failure();
    }
    return std::nullopt;
  }

  // Moves the staged files into place, records the new state and places a new launcher.
  UpdateResult finish() {
    report_.emit(kStage, "", 0, 0, "apply staging");
    const std::vector<std::string> paths = jobPaths();
    if (!tooOld_ && !paths.empty()) forgetFilesAboutToChange();
    makeRoomInInstallation(request_.installDir, paths, oldState_, fs_);
    std::vector<std::string> hashes;
    hashes.reserve(jobs_.jobs.size());
    for (const UpdateJob& job : jobs_.jobs) hashes.push_back(job.sha256);
    const ApplyOutcome outcome = applyStaging(
        request_.installDir, paths,
        [this](const ProgressEvent& event) { report_.emitEvent(event); }, fs_, hashes,
        leftoverPending_);
    adoptInstalledAnchors(request_.installDir);
    if (!tooOld_) {
      // While the record on the disk still owns them, so a stop in between finishes next run.
      removeObsoleteFiles(request_.installDir, oldState_, newState_, fs_);
      writeInstalledState(request_.installDir, newState_, fs_);
      recordAcceptedRelease();
      keepVerifiedPair();
    }
    if (!outcome.restartNeeded) removeStaging();
    if (launcherUpdate_ &&
        !deployLauncher(request_.installDir, request_.launcherExe.parent_path(), fs_)) {
      throw Failure(FailureCode::FileSystem, "Der neue Launcher konnte nicht abgelegt werden.");
    }
    if (launcherUpdate_ || outcome.restartNeeded || pendingLeft_) {
      return done(UpdateResult::NeedsRestart, "needs restart");
    }
    return done(UpdateResult::Updated, "updated");
  }

  std::vector<std::string> jobPaths() const {
    std::vector<std::string> paths;
    paths.reserve(jobs_.jobs.size());
    for (const UpdateJob& job : jobs_.jobs) paths.push_back(job.path);
    return paths;
  }

  // A run that ends between the first and the last move leaves some files of the new release
  // in place while the record still names the old contents; a later run back to the old
  // release would then take them for current. So, before anything moves, the record stops
  // vouching for every path that is about to change: whatever happens next, the following
  // run checks those paths again.
  void forgetFilesAboutToChange() {
    std::unordered_set<std::string_view> changing;
    for (const UpdateJob& job : jobs_.jobs) changing.insert(job.path);
    InstalledState unchanged = oldState_;
    std::erase_if(unchanged.files,
                  [&](const InstalledFile& file) { return changing.count(file.path) > 0; });
    if (unchanged.files.size() != oldState_.files.size()) {
      writeInstalledState(request_.installDir, unchanged, fs_);
    }
  }

  // The sources of postponed replacements live in the staging folder. While any are still
  // pending (an earlier run's, not applied at this run's start either), deleting it would leave
  // "installed.json" naming contents that can never arrive.
  void removeStaging() {
    if (ownManifestFolder_) return;  // the installation was never written
    std::error_code ignored;
    if (std::filesystem::exists(request_.installDir / "pending-replace.json", ignored)) return;
    fs_.removeAll(stagingDir(request_.installDir));
  }

  RunReport& report_;
  std::shared_ptr<const VerifiedManifest>& verified_;  // the runner's, set once a pair verifies
  std::string failedFile_;  // the Error event's file, when one file is to blame
  const UpdateRequest& request_;
  const RunEnvironment& environment_;
  net::RunControl& control_;
  platform::FileSystem& fs_;
  platform::InstallationLock& lock_;

  std::string manifestBytes_;
  std::shared_ptr<const VerifiedManifest> stored_;  // the installation's pair, when not given one
  bool useHashQueues_ = true;
  ReleaseManifest manifest_;
  AcceptedRelease accepted_;  // as the run found it
  bool tooOld_ = false;
  bool launcherUpdate_ = false;
  bool stagingFresh_ = false;             // see holdsNothing; set before the workers start
  std::filesystem::path manifestFolder_;  // where release.json and its signature are staged
  bool ownManifestFolder_ = false;        // manifestFolder_ is a private folder outside
  bool pendingLeft_ = false;  // replacements of an earlier run still wait in "pending-replace.json"
  std::vector<PendingMove> leftoverPending_;  // those replacements, as far as they stay
  InstalledState oldState_;
  InstalledState newState_;
  JobList jobs_;
  std::optional<ChunkIndexNames> chunkIndexNames_;
  ChunkedFetchSettings chunkedSettings_;
};

UpdateRunner::UpdateRunner(UpdateRequest request, RunEnvironment environment)
    : request_(std::move(request)),
      environment_(std::move(environment)),
      control_(request_.bandwidth,
               environment_.clock ? *environment_.clock : platform::steadyClock()),
      report_(request_.onProgress) {
  // Once, before anything uses it: the paths a run writes down (postponed replacements above
  // all) must mean the same from any working folder.
  std::error_code error;
  if (!request_.installDir.empty()) {
    std::filesystem::path absolute = std::filesystem::absolute(request_.installDir, error);
    if (!error) request_.installDir = std::move(absolute);
  }
  // The run's waiting points report the pause; a download waiting between pieces stays quiet.
  control_.setPauseReport([this] { report_.emit(kPaused, "", 0, 0, "paused"); });
}

UpdateResult UpdateRunner::run() {
  UpdateResult result = UpdateResult::Failed;
  // Declared outside the run so that the lock is still held while the final event goes out.
  platform::InstallationLock lock;
  UpdateRun run(request_, environment_, control_, report_, lock, verified_);
  // Every request of the run shares one pool of connections, made before its first request
  // and gone (its thread joined) after the last; detached from the controls first.
  std::unique_ptr<net::TransferPool> pool;
  struct Detach {
    net::RunControl& control;
    ~Detach() { control.setTransferPool(nullptr); }
  } detach{control_};
  const platform::GuardOutcome outcome = platform::runGuarded([&] {
    pool = net::makeTransferPool(
        {.connections = request_.parallel > 0 ? request_.parallel : kAutomaticConnections});
    control_.setTransferPool(pool.get());
    result = run.execute();
  });
  if (!outcome.failed) return result;
  failureCode_ = outcome.code;
  // A callback that throws while the failure is reported must not escape run().
  platform::runGuarded([&] { run.reportFailure(outcome); });
  return UpdateResult::Failed;
}

RunProgress UpdateRunner::progress() const { return report_.progress(); }

}  // namespace mirel::engine
