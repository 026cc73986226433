// Whole-file reads of small files with a size cap (the publisher's many small files, the
// launcher's own files), and flushing a whole file system once instead of every file (after
// writes with flushToDisk off, platform/atomic_file.h).
//
// readSmallFile is the one way to read a file whose content comes from a folder someone else
// may have touched: it reads only regular files (a FIFO, a device or, when asked, a link is
// refused without blocking), never more than the cap, and never waits on the file.
//
// Any thread; no shared state.
//
//   std::string text;
//   SmallFileRead read = readSmallFile("settings.json", 256 * 1024, &text, LinkRule::Refuse);
//   if (read == SmallFileRead::TooLarge) return;  // larger files are read piece by piece
//   syncFileSystem("channel");  // once, after every object is written
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace mirel::platform {

enum class SmallFileRead {
  Ok,
  TooLarge,        // more than the cap (as the file system says, or as it grew while read)
  Missing,         // nothing at that name
  NotRegularFile,  // a folder, FIFO, socket, device, or a link under LinkRule::Refuse
  Failed,          // any other failure to open or read
};

// Whether a link as the last part of the name is followed. Refuse for names the program itself
// chose in its own folders; Follow where a distributor may legitimately place a link.
enum class LinkRule { Follow, Refuse };

// Reads the whole file into *content when it is a regular file of at most `limit` bytes (one
// open without blocking, one fstat, usually one read). Anything but Ok leaves *content
// unspecified.
SmallFileRead readSmallFile(const std::filesystem::path& path, size_t limit, std::string* content,
                            LinkRule links = LinkRule::Follow);

// A regular file opened for reading piece by piece, under the rules of readSmallFile: the open
// never blocks, and anything but a regular file (a link too, under LinkRule::Refuse) is refused.
// For files too large to hold (crash dumps). One thread at a time.
class RegularFileReader {
 public:
  virtual ~RegularFileReader() = default;
  // The size when the file was opened.
  virtual uint64_t size() const = 0;
  // Up to `capacity` bytes into `buffer`: the count read, 0 at the end, -1 on a read error.
  virtual int64_t read(char* buffer, size_t capacity) = 0;
};

// Opens `path` as above; null with the reason in *why (never Ok, never TooLarge) otherwise.
std::unique_ptr<RegularFileReader> openRegularFile(const std::filesystem::path& path,
                                                   LinkRule links, SmallFileRead* why);

// Flushes everything written to the file system holding `path` (syncfs). Returns false when
// that fails.
bool syncFileSystem(const std::filesystem::path& path);

}  // namespace mirel::platform
