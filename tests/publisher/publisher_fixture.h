// What the publisher's tests share: file helpers, the command line run in-process, and a
// fixture with a scratch folder, a studio key and a release call.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "publisher/cli.h"
#include "support/scratch_folder.h"

namespace mirel::publisher {

inline std::string readFile(const std::filesystem::path& path) {
  std::string content;
  EXPECT_TRUE(platform::readWholeFile(path, &content)) << path;
  return content;
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

struct ToolResult {
  int exitCode;
  std::string out;
  std::string err;
};

inline ToolResult runTool(std::vector<std::string> arguments) {
  std::ostringstream out;
  std::ostringstream err;
  int exitCode = runPublishTool(arguments, out, err);
  return {exitCode, out.str(), err.str()};
}

class PublisherTest : public ::testing::Test {
 protected:
  // A folder of its own: the same test may run at the same moment from another build tree.
  mirel::test::ScratchFolder scratch_;

  // A key file made by keygen; returns the printed public key.
  std::string makeKey(const std::string& name) {
    ToolResult result = runTool({"keygen", "--secret-out", (root_ / name).string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out.substr(0, 64);
  }

  ToolResult release(const std::filesystem::path& source, const std::filesystem::path& out,
                     const std::string& version, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"release",
                                          "--source",
                                          source.string(),
                                          "--out",
                                          out.string(),
                                          "--key",
                                          (root_ / "studio.key").string(),
                                          "--channel",
                                          "live",
                                          "--version",
                                          version};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return runTool(arguments);
  }

  ToolResult verify(const std::filesystem::path& channel, const std::string& publicHex) {
    return runTool({"verify", "--channel-dir", channel.string(), "--public-key", publicHex});
  }

  std::filesystem::path root_ = scratch_.path();
};

}  // namespace mirel::publisher
