/*
 * Sets environment variables and checks which folder userDataRoot() then names, with one table of
 * rows for Windows and one for the other systems. Each row is applied in turn within one process,
 * and nothing puts the old values back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/private_folder.h"

namespace mirel::platform {
namespace {

// Each system's own variables decide; an empty one counts as unset.
TEST(UserDataRoot, TheSystemsOwnVariablesDecide) {
  struct Row {
    const char* why;
    std::vector<std::pair<const char*, std::string>> set;
    std::optional<std::filesystem::path>
        expected;  // none: the system's fallback, some absolute folder
  };
#ifdef _WIN32
  const Row rows[] = {
      {"LOCALAPPDATA",
       {{"LOCALAPPDATA", "C:\\Users\\p\\AppData\\Local"}, {"XDG_CONFIG_HOME", "C:\\x"}},
       std::filesystem::path("C:\\Users\\p\\AppData\\Local")},
      {"an empty LOCALAPPDATA: the system's local application data folder",
       {{"LOCALAPPDATA", ""}},
       std::nullopt},
  };
#else
  const Row rows[] = {
      {"XDG_CONFIG_HOME first; LOCALAPPDATA is Windows' and means nothing here",
       {{"LOCALAPPDATA", "/l"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
       std::filesystem::path("/x")},
      {"an empty XDG_CONFIG_HOME: HOME with .config",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}},
       std::filesystem::path("/h/.config")},
      {"neither: the account's home folder with .config",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", ""}},
       std::nullopt},
  };
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // What an earlier row set is still set here, so a row must name each variable that could
    // change its own result. The rows after the first therefore set HOME again.
    for (const auto& [name, value] : row.set) ASSERT_TRUE(setEnvironmentValue(name, value));
    const std::optional<std::filesystem::path> root = userDataRoot();
    ASSERT_TRUE(root.has_value());
    if (row.expected) {
      EXPECT_EQ(*root, *row.expected);
    } else {
      // The fallback depends on the machine and the account, so only its being absolute can be
      // checked.
      EXPECT_TRUE(root->is_absolute()) << root->string();
    }
  }
}

}  // namespace
}  // namespace mirel::platform
