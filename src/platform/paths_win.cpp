#include "platform/paths.h"

#include <string>

#include "platform/win_text.h"

namespace mirel::platform {

// Windows names are UTF-16; the conversion is UTF-8 both ways (a lone surrogate, which no
// release or user names on purpose, becomes U+FFFD).
std::string pathToUtf8(const std::filesystem::path& path) { return narrow(path.native()); }

std::string pathToGenericUtf8(const std::filesystem::path& path) {
  return narrow(path.generic_wstring());
}

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(widen(text));
}

std::filesystem::path executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

std::filesystem::path executableDir() { return executablePath().parent_path(); }

}  // namespace mirel::platform
