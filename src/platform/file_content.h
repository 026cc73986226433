// Whole-file reads for tools that handle many small files (the publisher), and flushing a
// whole file system once instead of every file (after writes with flushToDisk off,
// platform/atomic_file.h).
//
// Any thread; no shared state.
//
//   std::string bytes;
//   if (readSmallFile(path, 1 << 20, &bytes) == SmallFileRead::TooLarge) useStreaming();
//   syncFileSystem(channelDir);   // once, after every object is written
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

// Flushes everything written to the file system holding `path` (syncfs). Returns false when
// that fails.
bool syncFileSystem(const std::filesystem::path& path);

}  // namespace mirel::platform
