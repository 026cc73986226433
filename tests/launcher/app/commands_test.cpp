// The command table: every fixed code has exactly one row, a row's name is the one text that
// reaches it, and the numbers the pages and the support log know never move.
#include "launcher/app/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace mirel::launcher {
namespace {

TEST(CommandTable, EveryCodeHasOneRowWhoseNameLeadsBackToIt) {
  const auto last = static_cast<int32_t>(kLastCommandCode);
  std::set<std::string_view> names;
  for (int32_t number = 1; number <= last; ++number) {
    SCOPED_TRACE(number);
    const auto code = static_cast<CommandCode>(number);
    int rows = 0;
    for (const CommandRow& row : commandTable()) rows += row.code == code ? 1 : 0;
    EXPECT_EQ(rows, 1);
    const CommandRow* row = findCommand(code);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(names.insert(row->name).second) << row->name << " names two commands";
    EXPECT_EQ(commandCode(row->name), code);
    EXPECT_NE(row->handle, nullptr);
    // The busy events of a background task carry its name; no other row has one.
    EXPECT_EQ(row->task.empty(), row->runs != Runs::background) << row->name;
  }
  EXPECT_EQ(commandTable().size(), static_cast<size_t>(last)) << "a row with a code out of range";
  EXPECT_EQ(findCommand(CommandCode::none), nullptr);
  EXPECT_EQ(findCommand(static_cast<CommandCode>(last + 1)), nullptr);
}

// The pages send these texts and the numbers stand in logs and tests: neither may move.
TEST(CommandTable, CodesAreFixed) {
  const char* names[] = {
      "ready",         "login",         "steamLogin",    "steamLink",     "steamUnlink",
      "update.start",  "update.pause",  "update.resume", "update.cancel", "repair",
      "play",          "settings.get",  "settings.set",  "logout",        "window.minimize",
      "window.drag",   "window.close",  "navigate",      "crash.consent", "crash.upload",
      "crash.dismiss", "server.select", "nda.accept",    "log.openFolder"};
  static_assert(std::size(names) == static_cast<size_t>(kLastCommandCode));
  for (int32_t code = 1; code <= static_cast<int32_t>(std::size(names)); ++code) {
    EXPECT_EQ(static_cast<int32_t>(commandCode(names[code - 1])), code) << names[code - 1];
  }
}

TEST(CommandTable, TextsThatNameNoCommand) {
  const struct {
    const char* why;
    const char* name;
  } rows[] = {
      {"names are case-sensitive", "Ready"},
      {"case-sensitive inside too", "log.openfolder"},
      {"an unknown command", "dance"},
      {"no type at all", ""},
      {"no trimming", "play "},
      {"a prefix is not the command", "update"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(commandCode(row.name), CommandCode::none);
  }
}

}  // namespace
}  // namespace mirel::launcher
