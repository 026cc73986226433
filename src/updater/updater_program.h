// The whole of mirel-update behind its thin main: parse the command line, apply postponed
// replacements or run one update, print the event lines and the status line, return the exit
// code. Runs on the calling thread (the run starts and joins its own workers).
//
//   auto updaterMain = [](int argc, char** argv) {  // main() of mirel-update
//     return runUpdater(argc, argv, standardConsole());
//   };
#pragma once

#include <filesystem>

#include "engine/update_runner.h"
#include "updater/console.h"

namespace mirel::updater {

// What a test may change about the run; a real program uses the defaults.
struct UpdaterEnvironment {
  engine::RunEnvironment run = engine::defaultRunEnvironment();
  // Ctrl-C and SIGTERM cancel a run (platform/interrupt_watch.h) instead of ending the process.
  bool watchInterrupts = true;
  // The support log's file; empty = defaultSupportLogFolder() / "mirel-update.log".
  std::filesystem::path supportLog;
};

int runUpdater(int argc, const char* const* argv, Console& console,
               const UpdaterEnvironment& environment = {});

}  // namespace mirel::updater
