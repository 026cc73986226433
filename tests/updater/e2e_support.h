// Helpers of the end-to-end tests: the real mirel-update and mirel-publish binaries (found
// through MIREL_BINARY_DIR), release trees written from tables, the updater's output parsed
// into event lines, and a check that an installation matches a release.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/random_bytes.h"

namespace mirel::test {

// Path of a program built in this tree ("mirel-update", "mirel-publish").
std::filesystem::path programPath(const std::string& name);

std::string sha256Hex(std::string_view bytes);
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content,
               bool executable = false);
bool isExecutable(const std::filesystem::path& path);

// One file of a release as the studio has it on disk.
struct ReleaseFile {
  std::string path;  // relative, "/" separators
  std::string content;
  bool executable = false;
};

void writeTree(const std::filesystem::path& root, const std::vector<ReleaseFile>& files);

// The studio side: one key pair and channel folders made with mirel-publish.
class Studio {
 public:
  // Creates the key pair in `keyFolder` (mirel-publish keygen).
  explicit Studio(const std::filesystem::path& keyFolder);

  const std::string& publicKeyHex() const { return publicKeyHex_; }
  const std::filesystem::path& secretKeyPath() const { return secretKey_; }

  // Publishes `files` as release `version` of channel `channelName` into `channelFolder`
  // (mirel-publish release). The tree is written under `scratch` first.
  void publish(const std::filesystem::path& channelFolder, const std::vector<ReleaseFile>& files,
               const std::string& version, const std::filesystem::path& scratch,
               const std::string& channelName = "live");

 private:
  std::filesystem::path secretKey_;
  std::string publicKeyHex_;
};

// One line of mirel-update's standard output.
struct EventLine {
  std::string kind;
  std::string file;
  uint64_t done = 0;
  uint64_t total = 0;
  std::string message;
};

struct UpdaterOutput {
  std::vector<EventLine> events;
  std::string status;  // the word after "status\t", empty when there was no status line
  std::vector<std::string> malformed;  // lines that are neither an event nor the status line

  std::vector<EventLine> ofKind(std::string_view kind) const;
  // Message of the last event of this kind, empty when there is none.
  std::string lastMessage(std::string_view kind) const;
};

UpdaterOutput parseUpdaterOutput(std::string_view out);

// True when the tests run the Windows mirel-update.exe instead of this tree's program: the
// Windows job of scripts/test names it in MIREL_WINDOWS_UPDATER, and runUpdater starts it
// under Wine (tests/support/with_wine.sh, in the prefix MIREL_WINE_PREFIX).
bool updaterIsWindows();

// A path as the updater under test writes it into its records: the path itself, or under Wine
// the same on drive Z:, which is the Linux root there.
std::string pathAsUpdaterWritesIt(const std::filesystem::path& path);

// The command that runs mirel-update with these arguments (the Windows one under Wine when
// updaterIsWindows()).
std::vector<std::string> updaterCommand(const std::vector<std::string>& args);

// The command that runs mirel-publish with these arguments: the Windows one under Wine when
// the Windows job names it in MIREL_WINDOWS_PUBLISHER. Studio publishes through it.
std::vector<std::string> publisherCommand(const std::vector<std::string>& args);

// Runs mirel-update with these arguments.
ProgramResult runUpdater(const std::vector<std::string>& args, const ProgramOptions& options = {});

// Every file of the release is present with its content (and execute bit when it has one),
// and "installed.json" is valid and names exactly the release's files and hashes.
::testing::AssertionResult installationMatches(const std::filesystem::path& installDir,
                                               const std::vector<ReleaseFile>& files,
                                               const std::string& channel,
                                               const std::string& version);

}  // namespace mirel::test
