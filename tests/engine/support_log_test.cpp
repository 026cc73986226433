/*
 * Tests three parts of the support log separately: the masking of secrets in a string, the writing
 * and rotation of the file in a scratch folder, and the default folder that follows from
 * environment variables. A table row is named through SCOPED_TRACE when it fails.
 */
#include "engine/support_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "support/file_text.h"
#include "support/scratch_folder.h"

namespace mirel::engine {
namespace {

// The key and its separator stay and the value goes, so a reader still sees which field was sent.
// Where the value ends depends on the form: a space ends password=geheim1 and & ends token=abc,
// but after Authorization: both words, Bearer abc.def, are replaced.
TEST(SupportLog, SecretsNeverReachTheLog) {
  const struct {
    const char* why;
    std::string line;
    std::string logged;
  } rows[] = {
      {"a token in JSON", R"(reply {"token":"eyJhbGciOi.abc","refreshToken":"r-123"})",
       R"(reply {"token":"[entfernt]","refreshToken":"[entfernt]"})"},
      {"a password as a field", "password=geheim1 user=jörg", "password=[entfernt] user=jörg"},
      {"German and any case", "Passwort: Geheim", "Passwort: [entfernt]"},
      {"an authorization header", "Authorization: Bearer abc.def", "Authorization: [entfernt]"},
      {"the protected blob", "blob=AQIDBAUG", "blob=[entfernt]"},
      {"a query string", "url=https://h/x?token=abc&channel=live",
       "url=https://h/x?token=[entfernt]&channel=live"},
      {"a line break cannot forge a second line", "text=a\nrun end result=updated",
       "text=a run end result=updated"},
      {"plain words stay", "run end result=failed code=transport",
       "run end result=failed code=transport"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(redactSecrets(row.line), row.logged);
  }
}

TEST(SupportLog, LinesCarryTheTimeAndTheFileStaysBounded) {
  test::ScratchFolder folder("support-log");
  const std::filesystem::path file = folder / "logs" / "launcher.log";
  SupportLog log(file, 4096);
  log.write("run start channel=live");
  const std::string first = test::readFile(file);
  EXPECT_TRUE(std::regex_match(
      first, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ run start channel=live\n)")))
      << first;
  // A line takes 53 to 55 bytes: 21 for the time and a space, 30 of fixed text, up to 3 digits and
  // the newline. 400 lines make about 21,900 bytes, over five times the limit, so the file is
  // changed over more than once.
  for (int i = 0; i < 400; ++i) log.write("run end result=updated number=" + std::to_string(i));
  std::filesystem::path older = file;
  older += ".1";
  EXPECT_TRUE(std::filesystem::exists(older));
  // A line may cross the limit before the change-over, hence 100 bytes of slack, more than one
  // line's length.
  EXPECT_LE(std::filesystem::file_size(file), 4096u + 100u);
  EXPECT_LE(std::filesystem::file_size(older), 4096u + 100u);
  EXPECT_NE(test::readFile(file).find("number=399\n"), std::string::npos)
      << "the newest line is kept";
#ifndef _WIN32
  EXPECT_EQ(
      std::filesystem::status(folder / "logs").permissions() & std::filesystem::perms::others_all,
      std::filesystem::perms::none)
      << "the folder is the user's alone";
#endif
}

// mirel-update and the launcher hand the same folder to the player: the launcher's data
// folder's "logs", below the system's own root for a user's data.
TEST(SupportLog, TheFolderIsBesideTheLaunchersData) {
  // Values set by one row stay in the process for the next, so a row sets each variable that would
  // otherwise win over the one it is about.
  struct Row {
    const char* why;
    std::vector<std::pair<const char*, std::string>> set;
    std::filesystem::path expected;
  };
#ifdef _WIN32
  const Row rows[] = {
      {"LOCALAPPDATA, never the POSIX variables",
       {{"LOCALAPPDATA", "C:\\Users\\p\\AppData\\Local"},
        {"XDG_CONFIG_HOME", "C:\\x"},
        {"HOME", "C:\\h"}},
       std::filesystem::path("C:\\Users\\p\\AppData\\Local") / "mirel-launcher" / "logs"},
  };
#else
  const Row rows[] = {
      {"XDG_CONFIG_HOME; LOCALAPPDATA means nothing here",
       {{"LOCALAPPDATA", "/l"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
       std::filesystem::path("/x/mirel-launcher/logs")},
      {"HOME with .config",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}},
       std::filesystem::path("/h/.config/mirel-launcher/logs")},
  };
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    for (const auto& [name, value] : row.set) {
      ASSERT_TRUE(platform::setEnvironmentValue(name, value));
    }
    EXPECT_EQ(defaultSupportLogFolder(), row.expected);
  }
}

}  // namespace
}  // namespace mirel::engine
