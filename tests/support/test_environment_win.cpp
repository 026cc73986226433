#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/win_text.h"
#include "support/test_environment.h"

namespace mirel::test {

// The C runtime keeps a copy of its own; both are changed, so that getenv and the system's
// variable (what the code reads) never disagree. The runtime's copy cannot hold an empty
// value: it removes the name there.
void setVariable(const char* name, const std::optional<std::string>& value) {
  const std::wstring wideName = platform::widen(name);
  const std::wstring wideValue = value ? platform::widen(*value) : std::wstring();
  const bool runtime = ::_wputenv_s(wideName.c_str(), wideValue.c_str()) == 0;
  const bool system =
      ::SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr) != 0 ||
      (!value && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND);
  if (!runtime || !system) throw std::runtime_error(std::string("cannot set the variable ") + name);
}

std::optional<std::string> variable(const char* name) { return platform::environmentValue(name); }

void useDataRoot(const std::filesystem::path& folder) {
  setVariable("LOCALAPPDATA", platform::pathToUtf8(folder));
}

}  // namespace mirel::test
