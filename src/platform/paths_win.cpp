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

namespace {

// The volume and file number of what `path` names (links followed). No access is asked for,
// so a file in use opens too; backup semantics open a folder.
bool fileIdentity(const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info) {
  const OwnedHandle file(
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.valid() && ::GetFileInformationByHandle(file.get(), &info);
}

}  // namespace

// Not std::filesystem::equivalent: on Windows it answers false for a folder spelled with a
// trailing separator (C:\game\ against C:\game).
bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return fileIdentity(a, first) && fileIdentity(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace mirel::platform
