// Conversions between paths and UTF-8 text, and where the running program lives.
//
// All narrow text in the system is UTF-8; paths are std::filesystem::path. These two
// helpers are the only place that converts between them, so a build for a system with
// wide-character paths changes only this file's implementation.
//
//   std::string text = mirel::platform::pathToUtf8(path);
//   std::filesystem::path folder = mirel::platform::executableDir();
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mirel::platform {

// The path as UTF-8 text, generic separators untouched. Never fails.
std::string pathToUtf8(const std::filesystem::path& path);

// The UTF-8 text as a path. Never fails.
std::filesystem::path pathFromUtf8(std::string_view text);

// Full path of the running executable (through /proc/self/exe). Empty if unknown.
std::filesystem::path executablePath();

// Folder of the running executable. Empty if unknown.
std::filesystem::path executableDir();

}  // namespace mirel::platform
