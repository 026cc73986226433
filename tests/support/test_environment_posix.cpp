/*
 * Sets, removes and reads environment variables through the C library, where an empty value is
 * kept apart from a missing variable.
 */
#include <cstdlib>
#include <stdexcept>

#include "support/test_environment.h"

namespace mirel::test {

void setVariable(const char* name, const std::optional<std::string>& value) {
  // The 1 lets setenv overwrite an existing value; unsetenv also succeeds for a name that is not
  // set.
  const int result = value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  if (result != 0) throw std::runtime_error(std::string("cannot set the variable ") + name);
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void useDataRoot(const std::filesystem::path& folder) {
  setVariable("LOCALAPPDATA", std::nullopt);
  setVariable("XDG_CONFIG_HOME", folder.string());
}

}  // namespace mirel::test
