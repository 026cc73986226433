// Whole-file reads and writes for tools that handle many small files (the publisher), and
// flushing a whole file system once instead of every file.
//
// Any thread; no shared state.
//
//   std::string bytes;
//   if (readSmallFile(path, 1 << 20, &bytes) == SmallFileRead::TooLarge) useStreaming();
//   writeNewFile(temporary, bytes, 0644, &error);   // no fsync: syncFileSystem later
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirel::platform {

enum class SmallFileRead { Ok, TooLarge, Failed };

// Reads the whole file into *content when it has at most `limit` bytes (one open, one fstat,
// usually one read). TooLarge leaves *content unspecified; Failed means it could not be read.
SmallFileRead readSmallFile(const std::filesystem::path& path, size_t limit, std::string* content);

// Creates or truncates `path` with exactly the permission bits `mode` (the umask does not
// apply) and writes `content`. Not flushed. Returns false with an English text in *error.
bool writeNewFile(const std::filesystem::path& path, std::string_view content, unsigned mode,
                  std::string* error);

// Flushes everything written to the file system holding `path` (syncfs). Returns false when
// that fails.
bool syncFileSystem(const std::filesystem::path& path);

}  // namespace mirel::platform
