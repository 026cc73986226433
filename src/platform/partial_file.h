// The file a download fills: opened once, its bytes from an earlier attempt kept (to be
// continued) or dropped, then appended to piece by piece; the kept bytes can be read back
// through the same descriptor (to hash them) without opening the file again.
//
// One open, one size query and one write per piece: a run of 20,000 small objects pays for
// every extra call per file. Used by one thread at a time; the destructor closes quietly.
//
//   PartialFile file;
//   if (std::error_code ec = file.open("a.pak.part", PartialFile::Existing::Keep, 1 << 20)) return;
//   const uint64_t resumeAt = file.size();  // the kept bytes, hashed before the rest comes
//   file.append("next piece");
//   if (std::error_code ec = file.close()) return;  // the piece may not be on the disk
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace mirel::platform {

class PartialFile {
 public:
  enum class Existing { Keep, Drop };

  PartialFile() = default;
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Opens `path` for appending, creating it, and its missing folders, when absent. With Keep,
  // bytes already there stay when there are at most `keepAtMost` of them (0: any number).
  // Otherwise, and with Drop, whatever was at the name is deleted first (a link there is
  // replaced, not written through) and the file starts empty. Returns the error of the open.
  std::error_code open(const std::filesystem::path& path, Existing existing, uint64_t keepAtMost);

  // Bytes in the file right after open().
  uint64_t size() const { return size_; }

  // Appends all of `bytes` (continuing after short writes).
  std::error_code append(std::string_view bytes);

  // Reads up to `length` bytes at `offset` into `buffer`; *got is 0 at the end of the file.
  std::error_code readAt(uint64_t offset, void* buffer, size_t length, size_t* got);

  // Closes the file; later calls do nothing.
  std::error_code close();

 private:
  // The system's descriptor (or handle, as an integer); -1 when none is open.
  intptr_t descriptor_ = -1;
  uint64_t size_ = 0;
};

}  // namespace mirel::platform
