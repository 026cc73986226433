#include "platform/environment.h"

#include <string_view>

#include "platform/win_text.h"

namespace mirel::platform {

std::optional<std::string> environmentValue(const char* name) {
  const std::wstring wideName = widen(name);
  ::SetLastError(ERROR_SUCCESS);
  DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (length == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The value may change between the two calls; a few rounds settle it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::wstring value(length, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), length);
    if (got == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (got < length) {
      value.resize(got);
      return narrow(value);
    }
    length = got;
  }
  return std::nullopt;
}

bool setEnvironmentValue(const char* name, const std::string& value) {
  if (!name || !*name || std::string_view(name).find('=') != std::string_view::npos) return false;
  return ::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str()) != 0;
}

std::vector<std::string> environmentSnapshot() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return entries;
  for (const wchar_t* entry = block; *entry; entry += std::wstring_view(entry).size() + 1) {
    entries.push_back(narrow(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace mirel::platform
