// Stands in for the game client: records what it was started with into "client-record.json"
// in its working folder, then exits. On Linux it also records the session file's mode and the
// descriptors it inherited; Windows has neither (the test asks the access list itself).
#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  using namespace mirel;
  const std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
  nlohmann::json record;
  record["arguments"] = arguments;

  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  record["workingFolder"] = error ? "" : platform::pathToUtf8(folder);

  record["environment"] = nlohmann::json::object();
  for (const std::string& text : platform::environmentSnapshot()) {
    // Windows keeps a few entries of its own whose names start with "=" (per-drive folders).
    const size_t equals = text.find('=', 1);
    if (equals != std::string::npos)
      record["environment"][text.substr(0, equals)] = text.substr(equals + 1);
  }

  for (size_t i = 1; i + 1 < arguments.size(); ++i) {
    if (arguments[i] != "--session-file") continue;
    std::ifstream in(platform::pathFromUtf8(arguments[i + 1]), std::ios::binary);
    record["sessionFileContent"] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#ifndef _WIN32
    struct stat info {};
    record["sessionFileMode"] =
        stat(arguments[i + 1].c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
#endif
  }

#ifndef _WIN32
  // Descriptors beyond the standard three would be handles leaked from the launcher.
  record["openDescriptors"] = nlohmann::json::array();
  if (DIR* descriptors = opendir("/proc/self/fd")) {
    int own = dirfd(descriptors);
    while (dirent* entry = readdir(descriptors)) {
      if (entry->d_name[0] == '.') continue;
      int number = std::atoi(entry->d_name);
      if (number != own) record["openDescriptors"].push_back(number);
    }
    closedir(descriptors);
  }
#endif

  {
    std::ofstream out("client-record.json.tmp", std::ios::binary | std::ios::trunc);
    out << record.dump(2);
  }
  std::rename("client-record.json.tmp", "client-record.json");
  return 0;
}
