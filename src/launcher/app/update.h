// Update runs started from the pages: "update.start", "repair" and the update before play.
//
// startUpdate is the controller's onStartUpdate. It runs on the UI thread, cancels and joins
// a run still in progress, and starts the new run on LauncherApp::updateThread; the run's
// events reach the pages as "progress" events with the run's bytes, a smoothed speed and the
// time left. A run that replaced the launcher itself ends with the fixed self-update text and
// a restart of the launcher instead of "done".
//
//   LauncherApp app;
//   app.controller.onStartUpdate = [&app](bool repair) { startUpdate(app, repair); };
#pragma once

#include "engine/update_runner.h"
#include "launcher/app/app.h"

namespace mirel::launcher {

// UI thread. Starts an update run of the channel in use (see the steps in the .cpp). Without
// a channel address: the error "no_channel" and the main page (in demo mode a sample progress
// event instead); without a 32-byte channel key: "no_channel_key", the phase stays update.
void startUpdate(LauncherApp& app, bool repair);

// The progress callback of run number `generation`; `runner` is set before the run starts.
// Any thread (the run's thread and its workers).
engine::ProgressCallback updateProgressHandler(LauncherApp& app, uint64_t generation,
                                               std::shared_ptr<engine::UpdateRunner*> runner);

}  // namespace mirel::launcher
