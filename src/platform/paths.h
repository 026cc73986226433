// Conversions between paths and UTF-8 text, where the running program lives, and whether two
// paths name one file.
//
// All narrow text in the system is UTF-8; paths are std::filesystem::path. These two
// helpers are the only place that converts between them, so a build for a system with
// wide-character paths changes only this file's implementation.
//
// A Linux file name is any byte string, not necessarily UTF-8. pathToUtf8 always yields valid
// UTF-8 (so JSON files and the pages can carry every path) and pathFromUtf8 turns that text back
// into exactly the original bytes: each byte that is not part of valid UTF-8 becomes one
// private-use character U+10FE80..U+10FEFF (byte 0x80..0xFF), and a name that really contains
// such a character has that character's bytes escaped the same way. A Windows name is UTF-16
// units, not always paired: there each lone surrogate becomes one private-use character
// U+10F800..U+10FFFF, and a real character of that range has its two units escaped. Text that
// never came from a path is taken as it is, those private-use characters apart.
//
//   std::filesystem::path folder = executableDir();
//   std::string text = pathToUtf8(folder);         // for settings, messages, JSON
//   std::filesystem::path back = pathFromUtf8(text);  // == folder, byte for byte
//   bool same = isSameFile(folder, folder / "");      // true: one folder, two spellings
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mirel::platform {

// The path as valid UTF-8 text, generic separators untouched. Never fails; lossless through
// pathFromUtf8.
std::string pathToUtf8(const std::filesystem::path& path);

// The same with "/" between the parts on every system (Windows' "\\" turned into "/"), for
// texts other programs read (the updater's progress lines).
std::string pathToGenericUtf8(const std::filesystem::path& path);

// The UTF-8 text as a path, undoing the escapes of pathToUtf8. Never fails: bytes that are not
// valid UTF-8 are kept as they are.
std::filesystem::path pathFromUtf8(std::string_view text);

// Full path of the running executable (through /proc/self/exe). Empty if unknown.
std::filesystem::path executablePath();

// Folder of the running executable. Empty if unknown.
std::filesystem::path executableDir();

// True when both paths exist and name the same file or folder (links followed), however each
// is spelled (a trailing separator, "." and ".." parts, a link); false when either cannot be
// queried. By device and file number, never by the text.
bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// A UTF-8 name or relative path in the form in which two of them name the same file on this
// system's file systems: unchanged on Linux, where names are exact; upper-cased on Windows,
// where they ignore case ("Data/A.pak" and "data/a.pak" are one file).
std::string nameKey(std::string_view utf8);

}  // namespace mirel::platform
