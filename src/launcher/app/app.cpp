#include "launcher/app/app.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "launcher/play/game_launch.h"

namespace mirel::launcher {

void EventReplay::remember(const std::string& event) {
  // The event's own "type" decides, not a text that happens to appear inside it.
  const nlohmann::json parsed = nlohmann::json::parse(event, nullptr, false);
  if (!parsed.is_object()) return;
  const auto type = parsed.find("type");
  if (type == parsed.end() || !type->is_string()) return;
  if (*type == "progress") {
    std::lock_guard lock(mutex_);
    lastProgressEvent_ = event;
  } else if (*type == "error") {
    std::lock_guard lock(mutex_);
    lastErrorEvent_ = event;
  }
}

void EventReplay::clear() {
  std::lock_guard lock(mutex_);
  lastProgressEvent_.clear();
  lastErrorEvent_.clear();
}

std::string EventReplay::lastProgressEvent() const {
  std::lock_guard lock(mutex_);
  return lastProgressEvent_;
}

std::string EventReplay::lastErrorEvent() const {
  std::lock_guard lock(mutex_);
  return lastErrorEvent_;
}

void PageEvents::post(const std::string& event) { postToUi(app_, event); }

LauncherApp::~LauncherApp() { stopLauncherThreads(*this); }

void postToUi(LauncherApp& app, const std::string& json) {
  app.replay.remember(json);
  WindowHost* window = app.window.load();
  if (window == nullptr) return;
  std::string script = "window.MIREL&&MIREL._dispatch&&MIREL._dispatch(" + json + ");";
  window->dispatchToUi([window, script = std::move(script)] { window->evaluateScript(script); });
}

void logForSupport(LauncherApp& app, const std::string& line) {
  if (app.supportLog) app.supportLog->write(line);
}

void dispatchToUi(LauncherApp& app, std::function<void()> task) {
  WindowHost* window = app.window.load();
  if (window != nullptr) window->dispatchToUi(std::move(task));
}

void showPageOfPhase(LauncherApp& app, Phase phase) {
  WindowHost* window = app.window.load();
  if (window != nullptr) window->navigateToPage(pageOfPhase(phase));
}

void requestPageOfCurrentPhase(LauncherApp& app) {
  const Phase phase = app.controller.snapshot().phase;
  dispatchToUi(app, [&app, phase] { showPageOfPhase(app, phase); });
}

void cancelRunningUpdate(LauncherApp& app) {
  // The new number marks the running run as superseded; a run whose thread has not yet
  // published its runner sees it there and cancels itself.
  app.updateGeneration.fetch_add(1);
  std::lock_guard lock(app.updateMutex);
  if (app.currentUpdate) app.currentUpdate->cancel();
}

void stopLauncherThreads(LauncherApp& app) {
  clientHousekeeper().setClientEnded({});
  if (app.updateThread.joinable()) {
    cancelRunningUpdate(app);
    app.updateThread.join();
  }
  app.backgroundThread.join();
  app.probeThread.join();
  app.themeControl.cancel();
  app.themeThread.join();
  app.crashControl.cancel();
  app.crashThread.join();
  {
    std::lock_guard lock(app.updateMutex);
    if (app.currentCheck) app.currentCheck->cancel();
  }
  app.checkThread.join();
  app.agreementThread.join();
}

FeatureContext featureContext(const LauncherApp& app) {
  const LauncherState state = app.controller.snapshot();
  FeatureContext context;
  context.settings = state.settings;
  if (state.session) context.username = state.session->username;
  context.uiRoot = app.uiRoot;
  context.demoMode = app.demoMode;
  return context;
}

}  // namespace mirel::launcher
