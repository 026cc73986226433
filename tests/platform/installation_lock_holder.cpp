// Helper program for the installation lock tests: takes the lock of the folder it is given,
// prints "y" (or "n" when it could not), then holds it until it is killed (at most a minute).
//
//   installation_lock_holder FOLDER
#include <chrono>
#include <iostream>
#include <thread>

#include "platform/installation_lock.h"
#include "platform/paths.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  using namespace mirel::platform;
  const std::vector<std::string> arguments = commandLineArguments(argc, argv);
  prepareStandardStreams();
  if (arguments.size() != 2) return 2;
  InstallationLock held;
  const bool acquired = held.acquire(pathFromUtf8(arguments[1])) == LockResult::Acquired;
  std::cout << (acquired ? "y" : "n") << std::endl;
  std::this_thread::sleep_for(std::chrono::minutes(1));
  return 0;
}
