// The launcher's result types: a failure keeps its code and text, and a slip that makes a
// Result from an outcome that succeeded cannot pass for success.
#include "launcher/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace mirel::launcher {
namespace {

TEST(LauncherResult, CarriesTheValueOrTheFailure) {
  struct Case {
    const char* why;
    Result<std::string> result;
    std::string code;
    std::string message;
    std::string value;
  };
  const Case cases[] = {
      {"a value succeeds", std::string("welt"), "", "", "welt"},
      {"a failure keeps its own text", failed(kPlayFailed, "Client fehlt"), "play_failed",
       "Client fehlt", ""},
      {"a failure without text takes the table's", failed(kAuthRequired), "auth_required",
       "Bitte zuerst anmelden.", ""},
      {"an outcome that succeeded has no value: a failure, not an empty success", Outcome{},
       "failed", kResultWithoutValue, ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(row.result.ok(), row.code.empty());
    EXPECT_EQ(row.result.code, row.code);
    EXPECT_EQ(row.result.message, row.message);
    EXPECT_EQ(row.result.value, row.value);
  }
}

}  // namespace
}  // namespace mirel::launcher
