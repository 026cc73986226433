// Sets or removes a variable of this process's environment for a test, where the code under
// test reads it (platform::environmentValue) and the test's own std::getenv sees the same.
// Only while the test runs no thread of its own.
//
//   ScopedVariable anchors("MIREL_TRUST_ANCHORS", "/a/anchors.krna");
//   ScopedVariable noHome("HOME", std::nullopt);  // removed until the object goes away
//   useDataRoot("/tmp/x/config");  // the launcher's data folder is /tmp/x/config/mirel-launcher
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace mirel::test {

// Sets `name` to `value`, or removes it when there is none. Throws std::runtime_error when
// the system refuses.
void setVariable(const char* name, const std::optional<std::string>& value);

// The variable's value as the code under test reads it; none when it is not set.
std::optional<std::string> variable(const char* name);

// Makes `folder` the user's data folder (platform::userDataRoot) for the rest of the process:
// XDG_CONFIG_HOME with LOCALAPPDATA removed on Linux, LOCALAPPDATA on Windows.
void useDataRoot(const std::filesystem::path& folder);

// Sets (or removes) a variable for the life of the object and then brings back what it was.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value)
      : name_(name), saved_(variable(name)) {
    setVariable(name, value);
  }
  ~ScopedVariable() { setVariable(name_.c_str(), saved_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace mirel::test
