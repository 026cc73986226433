#include "platform/program_start.h"

namespace mirel::platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void prepareStandardStreams() {}

}  // namespace mirel::platform
