#include "launcher/app/update.h"

#include <mutex>
#include <utility>

#include "engine/installed_state.h"
#include "engine/release/trust_anchors.h"
#include "launcher/app/update_check.h"
#include "net/url.h"
#include "platform/paths.h"
#include "platform/program_names.h"

namespace mirel::launcher {
namespace {

engine::ProgressEvent errorProgress(const std::string& message) {
  engine::ProgressEvent event;
  event.kind = static_cast<decltype(event.kind)>(engine::ProgressKind::Error);
  event.message = message;
  return event;
}

// UI thread, after a run replaced the launcher.
void restartAfterSelfUpdate(LauncherApp& app) {
  WindowHost* window = app.window.load();
  if (window != nullptr && !window->restartLauncher())
    postToUi(app, makeErrorEvent(kRestartFailed));
}

// Demo mode has no channel: the pages get a sample of a running download instead.
void showDemoProgress(LauncherApp& app) {
  app.controller.setPhase(Phase::update);
  ProgressFigures figures;
  figures.speedBps = 7800000.0;
  figures.etaSeconds = 3.0;
  figures.runBytesDone = 38;
  figures.runBytesTotal = 61;
  app.controller.emit(
      makeProgressEvent("download", 38, 61, "https://cdn.velmora.example/live/objects/3f2a",
                        figures, std::string("client/") + platform::kDefaultClientExecutable));
}

engine::UpdateRequest buildRequest(const LauncherApp& app, const LauncherSettings& settings,
                                   std::string channelUrl, bool repair) {
  engine::UpdateRequest request;
  request.channelUrl = std::move(channelUrl);
  request.installDir = settings.installDir.empty() ? app.executableFolder
                                                   : platform::pathFromUtf8(settings.installDir);
  request.publicKey = engine::resolveChannelKey(settings.publicKeyHex, settings.channel != "test");
  request.bandwidth = settings.bandwidth;
  request.allowDowngrade = settings.allowReleaseChange;
  request.allowChannelSwitch = settings.allowReleaseChange;
  request.repair = repair;
  request.launcherVersion = app.launcherVersion;
  if (!app.selfUpdateDisabled) {
    request.launcherExe = app.executableFolder / platform::kLauncherProgramName;
  }
  return request;
}

// The footer follows the release now installed, and the main page learns that nothing is
// waiting any more, without a restart.
void afterRun(LauncherApp& app, engine::UpdateResult result, platform::FailureCode failure,
              const std::string& lastError) {
  app.updateRunning.store(false);
  static constexpr const char* kResults[] = {"up-to-date", "updated", "needs-restart", "failed",
                                             "cancelled"};
  const auto index = static_cast<size_t>(result);
  std::string line = std::string("run end result=") + (index < 5 ? kResults[index] : "failed");
  if (result == engine::UpdateResult::Failed) {
    line += std::string(" code=") + platform::failureCodeName(failure) + " text=" + lastError;
  }
  logForSupport(app, line);
  const LauncherSettings settings = app.controller.snapshot().settings;
  const std::filesystem::path installDir = settings.installDir.empty()
                                               ? app.executableFolder
                                               : platform::pathFromUtf8(settings.installDir);
  try {
    const engine::InstalledState installed = engine::readInstalledState(installDir);
    if (!installed.version.empty()) {
      app.controller.setVersion(installed.version);
      app.controller.emitStatus();
    }
  } catch (const std::exception&) {
    // An unreadable record keeps the version shown; the next run reports the problem.
  }
  if (result == engine::UpdateResult::Failed) {
    net::ParsedUrl url;
    std::string ignored;
    const std::string channel = activeChannelUrl(settings);
    const std::string host = net::parseUrl(channel, url, ignored) ? url.host : channel;
    postToUi(app, makeUpdateHintEvent(
                      failure, updateFailureHint(failure, host, platform::pathToUtf8(installDir))));
  }
  if (result == engine::UpdateResult::Updated || result == engine::UpdateResult::UpToDate) {
    UpdateCheckOutcome current;
    current.state = "current";
    current.installed = true;
    current.installDir = platform::pathToUtf8(installDir);
    const std::string event = makeUpdateCheckEvent(current);
    {
      std::lock_guard lock(app.updateMutex);
      app.lastCheckEvent = event;
    }
    postToUi(app, event);
  }
}

}  // namespace

engine::ProgressCallback updateProgressHandler(LauncherApp& app, uint64_t generation,
                                               std::shared_ptr<engine::UpdateRunner*> runner) {
  // Download progress arrives from several workers at once. Taking the figures and sending
  // the event under one lock keeps the run's bytes on the page from ever stepping back. The
  // lock is a leaf: what it covers takes only the controller's mutex, the replay mutex and
  // the window's queue, none of which is held while this one is taken. "done" is sent
  // without it: the workers have ended by then, and the play it may start takes long.
  auto order = std::make_shared<std::mutex>();
  return [&app, generation, runner = std::move(runner), order](const engine::ProgressEvent& event) {
    if (app.updateGeneration.load() != generation) return;  // superseded by a newer run
    const auto kind = static_cast<int32_t>(event.kind);
    if (kind == static_cast<int32_t>(engine::ProgressKind::SelfUpdate)) app.selfUpdated.store(true);
    const bool done = kind == static_cast<int32_t>(engine::ProgressKind::Done);
    if (done && app.selfUpdated.load()) {
      postToUi(app, kSelfUpdateProgressText);
      dispatchToUi(app, [&app] { restartAfterSelfUpdate(app); });
      return;
    }
    std::unique_lock lock(*order, std::defer_lock);
    if (!done) lock.lock();
    if (!app.progressMeter.shouldSend(event)) return;
    const engine::RunProgress run =
        *runner != nullptr ? (*runner)->progress() : engine::RunProgress{};
    app.controller.onUpdateProgress(event, app.progressMeter.figures(run));
  };
}

void startUpdate(LauncherApp& app, bool repair) {
  // 1. A new run starts with an empty replay memory.
  app.replay.clear();

  // 2. The channel in use.
  const LauncherState state = app.controller.snapshot();
  const std::string channelUrl = activeChannelUrl(state.settings);

  // 3./4. No channel address.
  if (channelUrl.empty()) {
    if (app.demoMode) {
      showDemoProgress(app);
      return;
    }
    app.controller.emitError(kNoChannel);
    app.controller.onUpdateProgress(errorProgress("Kanal-URL fehlt"), {});
    app.controller.setPhase(Phase::main);
    return;
  }

  // 5. One run at a time: the previous one is cancelled and waited for, and so is a
  // background check, which would hold the installation.
  if (app.updateThread.joinable()) {
    cancelRunningUpdate(app);
    app.updateThread.join();
  }
  cancelUpdateCheck(app);
  app.checkThread.join();

  // 6./7. The request; without a usable key there is nothing to verify the channel with.
  engine::UpdateRequest request = buildRequest(app, state.settings, channelUrl, repair);
  if (request.publicKey.size() != 32) {
    app.controller.emitError(kNoChannelKey);
    app.controller.onUpdateProgress(errorProgress("Kanal-Schlüssel fehlt"), {});
    return;
  }

  // 8. The run on the update thread, published as currentUpdate before it starts.
  app.selfUpdated.store(false);
  app.updateRunning.store(true);
  logForSupport(app, std::string("run start mode=") + (repair ? "repair" : "update") +
                         " channel=" + state.settings.channel + " url=" + channelUrl +
                         " dir=" + platform::pathToUtf8(request.installDir));
  app.progressMeter.startRun();
  const uint64_t generation = app.updateGeneration.fetch_add(1) + 1;
  auto runnerSlot = std::make_shared<engine::UpdateRunner*>(nullptr);
  request.onProgress = updateProgressHandler(app, generation, runnerSlot);
  app.updateThread.start(
      [&app, generation, runnerSlot, request = std::move(request)]() mutable {
        auto runner =
            std::make_shared<engine::UpdateRunner>(std::move(request), app.updateEnvironment);
        *runnerSlot = runner.get();
        {
          std::lock_guard lock(app.updateMutex);
          app.currentUpdate = runner;
          if (app.updateGeneration.load() != generation) runner->cancel();
        }
        const engine::UpdateResult result = runner->run();
        if (std::shared_ptr<const engine::VerifiedManifest> verified = runner->verifiedManifest()) {
          std::lock_guard lock(app.updateMutex);
          app.lastVerifiedManifest = std::move(verified);  // the next check asks about it
        }
        afterRun(app, result, runner->failureCode(), app.controller.snapshot().lastUpdateError);
      },
      [&app](const std::string& failure) {
        app.updateRunning.store(false);
        logForSupport(app, "run end result=failed code=internal text=" + failure);
        app.controller.emitError(kUpdateFailed, failure);
        app.controller.onUpdateProgress(errorProgress(failure), {});
        app.controller.setPhase(Phase::main);
      });
}

}  // namespace mirel::launcher
