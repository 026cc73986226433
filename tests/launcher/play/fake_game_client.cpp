// Stands in for the game client: records what it was started with into "client-record.json"
// in its working folder, then exits.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

int main(int argc, char** argv) {
  nlohmann::json record;
  record["arguments"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) record["arguments"].push_back(argv[i]);

  char folder[4096];
  record["workingFolder"] = getcwd(folder, sizeof folder) ? folder : "";

  record["environment"] = nlohmann::json::object();
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos)
      record["environment"][text.substr(0, equals)] = text.substr(equals + 1);
  }

  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) != "--session-file") continue;
    std::ifstream in(argv[i + 1], std::ios::binary);
    record["sessionFileContent"] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    struct stat info {};
    record["sessionFileMode"] = stat(argv[i + 1], &info) == 0 ? (info.st_mode & 07777) : -1;
  }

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

  {
    std::ofstream out("client-record.json.tmp", std::ios::binary | std::ios::trunc);
    out << record.dump(2);
  }
  std::rename("client-record.json.tmp", "client-record.json");
  return 0;
}
