/*
 * Runs a check-only engine run on a worker thread and turns its result into one event for the
 * pages. startUpdateCheck decides whether a check may start, fills the request from a settings
 * snapshot and hands it to runCheck on checkThread. runCheck publishes its runner in currentCheck,
 * where cancelUpdateCheck finds it, and keeps the verified manifest for the next request.
 * updateMutex guards currentCheck, lastVerifiedManifest and lastCheckEvent; checkRunning stays set
 * until the worker has finished, event included.
 */
#include "launcher/app/update_check.h"

#include <utility>

#include "engine/installed_state.h"
#include "engine/release/trust_anchors.h"
#include "launcher/controller/events.h"
#include "platform/paths.h"

namespace mirel::launcher {
namespace {

// Stores the event before sending it, so a page that loads in between can still get it from
// replayUpdateCheck. The lock ends before postToUi.
void postCheckEvent(LauncherApp& app, const std::string& event) {
  {
    std::lock_guard lock(app.updateMutex);
    app.lastCheckEvent = event;
  }
  postToUi(app, event);
}

// An installation counts as installed once a run has recorded a release in it.
bool hasInstalledRelease(const std::filesystem::path& installDir) {
  try {
    return !engine::readInstalledState(installDir).version.empty();
  } catch (const std::exception&) {
    // An unreadable state counts as "not installed", so the page is offered an installation and
    // the exception does not end the check.
    return false;
  }
}

void runCheck(LauncherApp& app, engine::UpdateRequest request, engine::RunEnvironment environment) {
  // Copied before the request is moved into the runner; the outcome needs the folder after the
  // run.
  const std::filesystem::path installDir = request.installDir;
  auto runner = std::make_shared<engine::UpdateRunner>(std::move(request), std::move(environment));
  {
    std::lock_guard lock(app.updateMutex);
    app.currentCheck = runner;
  }
  // Runs without updateMutex: cancelUpdateCheck needs that mutex while the run is going on.
  const engine::UpdateResult result = runner->run();
  {
    std::lock_guard lock(app.updateMutex);
    app.currentCheck.reset();
    // Kept whatever the result was, as long as the runner verified a manifest; otherwise the
    // earlier one stays for the next request.
    if (std::shared_ptr<const engine::VerifiedManifest> verified = runner->verifiedManifest()) {
      app.lastVerifiedManifest = std::move(verified);
    }
  }
  const engine::RunProgress wanted = runner->progress();
  UpdateCheckOutcome outcome;
  outcome.installDir = platform::pathToUtf8(installDir);
  outcome.installed = hasInstalledRelease(installDir);
  switch (result) {
    case engine::UpdateResult::Updated:
      outcome.state = outcome.installed ? "available" : "install";
      outcome.bytes = wanted.bytesTotal;
      outcome.files = wanted.filesTotal;
      break;
    case engine::UpdateResult::UpToDate:
    case engine::UpdateResult::NeedsRestart: outcome.state = "current"; break;
    // Leaves before the log line and the event, so lastCheckEvent keeps the previous answer.
    case engine::UpdateResult::Cancelled: return;  // an update took over; it reports for itself
    default:
      outcome.state = "unknown";
      outcome.code = platform::failureCodeName(runner->failureCode());
      break;
  }
  logForSupport(app, "check result=" + outcome.state +
                         (outcome.code.empty() ? "" : " code=" + outcome.code) +
                         " bytes=" + std::to_string(outcome.bytes));
  postCheckEvent(app, makeUpdateCheckEvent(outcome));
}

}  // namespace

void startUpdateCheck(LauncherApp& app, CheckReason reason) {
  const auto now = std::chrono::steady_clock::now();
  // The default time point means that no check has started yet, so the first return passes. With a
  // check started at second 100, a return at 130 is dropped and one at 160 passes.
  if (reason == CheckReason::Returned &&
      app.lastCheckStarted != std::chrono::steady_clock::time_point{} &&
      now - app.lastCheckStarted < kReturnedCheckSpacing) {
    return;
  }
  if (app.demoMode) {
    UpdateCheckOutcome sample;
    sample.state = "available";
    sample.bytes = 1288490189;  // 1.2 GiB
    sample.files = 42;
    sample.installed = true;
    sample.installDir = app.controller.snapshot().settings.installDir;
    postCheckEvent(app, makeUpdateCheckEvent(sample));
    return;
  }
  if (app.updateRunning.load() || app.checkRunning.load()) return;
  const LauncherSettings settings = app.controller.snapshot().settings;
  const std::string channelUrl = activeChannelUrl(settings);
  if (channelUrl.empty()) return;
  engine::UpdateRequest request;
  request.channelUrl = channelUrl;
  request.installDir = settings.installDir.empty() ? app.executableFolder
                                                   : platform::pathFromUtf8(settings.installDir);
  request.publicKey = engine::resolveChannelKey(settings.publicKeyHex, settings.channel != "test");
  if (request.publicKey.size() != 32) return;
  request.checkOnly = true;
  request.launcherVersion = app.launcherVersion;
  request.allowDowngrade = settings.allowReleaseChange;
  request.allowChannelSwitch = settings.allowReleaseChange;
  {
    std::lock_guard lock(app.updateMutex);
    request.lastVerified = app.lastVerifiedManifest;
  }
  engine::RunEnvironment environment = app.updateEnvironment;
  // The shorter deadline wins: 60 s becomes 20 s, while 5 s stays 5 s.
  environment.manifestDeadline =
      std::min<std::chrono::milliseconds>(environment.manifestDeadline, kCheckDeadline);

  // Set only after all the early returns, so a check that was not started does not use up the
  // spacing.
  app.lastCheckStarted = now;
  // Raised before the thread starts, so the next call already sees it. Both callbacks lower it;
  // left set, it would block every later check.
  app.checkRunning.store(true);
  app.checkThread.start(
      [&app, request = std::move(request), environment = std::move(environment)]() mutable {
        runCheck(app, std::move(request), std::move(environment));
        app.checkRunning.store(false);
      },
      [&app](const std::string&) { app.checkRunning.store(false); });
}

void cancelUpdateCheck(LauncherApp& app) {
  // The lock keeps runCheck from resetting currentCheck between the test and the call.
  std::lock_guard lock(app.updateMutex);
  if (app.currentCheck) app.currentCheck->cancel();
}

void replayUpdateCheck(LauncherApp& app) {
  std::string event;
  {
    std::lock_guard lock(app.updateMutex);
    event = app.lastCheckEvent;
  }
  if (!event.empty()) postToUi(app, event);
}

}  // namespace mirel::launcher
