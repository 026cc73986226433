// mirel-update: the update engine on the console. Everything but the wiring is in
// updater_program.cpp.
#include <string>
#include <vector>

#include "platform/program_start.h"
#include "platform/thread_guard.h"
#include "updater/command_line.h"
#include "updater/updater_program.h"

int main(int argc, char** argv) {
  using namespace mirel::updater;
  // Starts as failure, so only a normal return of runUpdater() can replace it.
  int exitCode = kExitFailed;
  mirel::platform::prepareStandardStreams();
  const mirel::platform::GuardOutcome outcome = mirel::platform::runGuarded([&] {
    const std::vector<std::string> arguments = mirel::platform::commandLineArguments(argc, argv);
    std::vector<const char*> pointers;
    // The pointers refer into the strings of `arguments`, which must stay unchanged until
    // runUpdater() returns.
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    // Ends the list the way argv ends; the count passed below leaves it out.
    pointers.push_back(nullptr);
    exitCode = runUpdater(static_cast<int>(arguments.size()), pointers.data(), standardConsole());
  });
  if (outcome.failed) {
    standardConsole().err("mirel-update: " + outcome.text + "\n");
    return kExitFailed;
  }
  return exitCode;
}
