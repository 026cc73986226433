#include "platform/paths.h"

#include <string>

#include "platform/win_text.h"

namespace mirel::platform {

namespace {

// Windows names are UTF-16 units, not always paired: a lone surrogate (0xD800..0xDFFF) has no
// UTF-8 form. It becomes one private-use character U+10F800..U+10FFFF instead, and a name
// that really holds such a character has each of its two units escaped the same way, so the
// text is valid UTF-8 and comes back unit for unit.
constexpr char32_t kFirstEscape = 0x10F800;

bool isHigh(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendCodePoint(std::wstring& out, char32_t codePoint) {
  const char32_t above = codePoint - 0x10000;
  out += static_cast<wchar_t>(0xD800 + (above >> 10));
  out += static_cast<wchar_t>(0xDC00 + (above & 0x3FF));
}

std::wstring escapeUnpaired(std::wstring_view name) {
  std::wstring out;
  out.reserve(name.size());
  for (size_t at = 0; at < name.size(); ++at) {
    const wchar_t unit = name[at];
    if (isHigh(unit) && at + 1 < name.size() && isLow(name[at + 1])) {
      const char32_t codePoint = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                 (static_cast<char32_t>(name[at + 1]) - 0xDC00);
      if (codePoint < kFirstEscape) {
        out += unit;
        out += name[at + 1];
      } else {
        appendCodePoint(out, kFirstEscape + (static_cast<char32_t>(unit) - 0xD800));
        appendCodePoint(out, kFirstEscape + (static_cast<char32_t>(name[at + 1]) - 0xD800));
      }
      ++at;
    } else if (isHigh(unit) || isLow(unit)) {
      appendCodePoint(out, kFirstEscape + (static_cast<char32_t>(unit) - 0xD800));
    } else {
      out += unit;
    }
  }
  return out;
}

std::wstring unescapeUnpaired(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    if (isHigh(text[at]) && at + 1 < text.size() && isLow(text[at + 1])) {
      const char32_t codePoint = 0x10000 + ((static_cast<char32_t>(text[at]) - 0xD800) << 10) +
                                 (static_cast<char32_t>(text[at + 1]) - 0xDC00);
      if (codePoint >= kFirstEscape) {
        out += static_cast<wchar_t>(0xD800 + (codePoint - kFirstEscape));
      } else {
        out += text[at];
        out += text[at + 1];
      }
      ++at;
    } else {
      out += text[at];
    }
  }
  return out;
}

}  // namespace

std::string pathToUtf8(const std::filesystem::path& path) {
  return narrow(escapeUnpaired(path.native()));
}

std::string pathToGenericUtf8(const std::filesystem::path& path) {
  return narrow(escapeUnpaired(path.generic_wstring()));
}

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(unescapeUnpaired(widen(text)));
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

std::string nameKey(std::string_view utf8) {
  // NTFS compares names by upper-casing each UTF-16 unit, whatever the user's language.
  std::wstring wide = widen(utf8);
  if (wide.empty()) return {};
  std::wstring upper(wide.size(), L'\0');
  const int written = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                      static_cast<int>(wide.size()), upper.data(),
                                      static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (written != static_cast<int>(wide.size())) return narrow(wide);
  return narrow(upper);
}

}  // namespace mirel::platform
