// mirel-update: the update engine on the console. Everything but the wiring is in
// updater_program.cpp.
#include "platform/thread_guard.h"
#include "updater/command_line.h"
#include "updater/updater_program.h"

int main(int argc, char** argv) {
  using namespace mirel::updater;
  int exitCode = kExitFailed;
  const mirel::platform::GuardOutcome outcome = mirel::platform::runGuarded(
      [&] { exitCode = runUpdater(argc, argv, standardConsole()); });
  if (outcome.failed) {
    standardConsole().err("mirel-update: " + outcome.text + "\n");
    return kExitFailed;
  }
  return exitCode;
}
