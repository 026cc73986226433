// Helper program of the engine tests, for what needs a process of its own (the same on Linux
// and Windows: no fork, no system program):
//   engine_test_helper sleep MS         prints "started", then sleeps MS milliseconds; exit 0
//   engine_test_helper ends-with TEXT   exit 0 when its own program file ends with TEXT, else 3
//   engine_test_helper write-record DIR prints "writing" after its first record, then writes
//                                       "installed.json" in DIR again and again, a big and a
//                                       small record in turn, until it is killed
// Exit 2 on other arguments.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "engine/installed_state.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/program_start.h"

namespace {

using namespace mirel;

// The two records the killed-writer test expects to find, whole.
engine::InstalledState record(bool big) {
  engine::InstalledState state;
  state.version = big ? "big" : "small";
  if (big) {
    for (int i = 0; i < 2000; ++i)
      state.files.push_back({"data/file-" + std::to_string(i), "aa", 0});
  }
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
  platform::prepareStandardStreams();
  if (arguments.size() != 3) return 2;
  const std::string& mode = arguments[1];
  if (mode == "sleep") {
    std::cout << "started" << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arguments[2])));
    return 0;
  }
  if (mode == "ends-with") {
    std::string bytes;
    if (!platform::readWholeFile(platform::executablePath(), &bytes)) return 3;
    const std::string& tail = arguments[2];
    return bytes.size() >= tail.size() &&
                   bytes.compare(bytes.size() - tail.size(), tail.size(), tail) == 0
               ? 0
               : 3;
  }
  if (mode == "write-record") {
    const std::filesystem::path folder = platform::pathFromUtf8(arguments[2]);
    const engine::InstalledState big = record(true);
    const engine::InstalledState small = record(false);
    engine::writeInstalledState(folder, big);
    std::cout << "writing" << std::endl;
    for (int i = 0;; ++i) engine::writeInstalledState(folder, i % 2 ? big : small);
  }
  return 2;
}
