// Whole-file reads of small files with a size cap (the publisher's many small files, the
// launcher's own files), and one flush after many files written without their own
// (platform::writeObjectFile) instead of one per file.
//
// readSmallFile is the one way to read a file whose content comes from a folder someone else
// may have touched: it reads only regular files (a FIFO, a device or, when asked, a link is
// refused without blocking), never more than the cap, and never waits on the file.
//
// Any thread; no shared state but a DeferredFlush's list.
//
//   std::string text;
//   SmallFileRead read = readSmallFile("settings.json", 256 * 1024, &text, LinkRule::Refuse);
//   if (read == SmallFileRead::TooLarge) return;  // larger files are read piece by piece
//   DeferredFlush objects("channel/objects");
//   objects.add("channel/objects/ab12");  // by each writer, once the object has its name
//   if (!objects.flush()) return;         // once, before anything that names the objects
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"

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

// The files written into one folder without a flush of their own, made durable together once
// after the last of them. Linux flushes the whole file system holding the folder (syncfs),
// which covers every file and its name; Windows flushes each noted file (FlushFileBuffers),
// since flushing a volume needs rights an ordinary user, a network share or Wine may refuse.
class DeferredFlush {
 public:
  explicit DeferredFlush(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Notes a file just written into the folder. Any thread.
  void add(const std::filesystem::path& file);

  // Flushes what was noted; false when that fails (on Windows also when a noted file is gone).
  // After the last add.
  bool flush();

 private:
  std::filesystem::path folder_;
  // Only Windows keeps the list.
  [[maybe_unused]] Mutex mutex_;
  [[maybe_unused]] std::vector<std::filesystem::path> files_ MIREL_GUARDED_BY(mutex_);
};

}  // namespace mirel::platform
