// Starting the disk writes of a large file while it is still being written.
//
// A staged file of a gigabyte otherwise stays in memory until the update moves it into place;
// the file system then writes all of it at the rename and at the next flush, and the run
// waits. A writer that hands over each finished stretch lets the disk work alongside it. Only
// a hint: nothing waits, nothing is guaranteed on the disk, failures are ignored.
//
// One object per file being written, used by the writing thread.
//
//   WritebackStarter writeback("staging/a.pak");
//   const uint64_t offset = 0, length = 4 << 20;
//   // ... the writer wrote `length` bytes at `offset` ...
//   writeback.start(offset, length);
#pragma once

#include <cstdint>
#include <filesystem>

namespace mirel::platform {

class WritebackStarter {
 public:
  explicit WritebackStarter(const std::filesystem::path& path);
  ~WritebackStarter();
  WritebackStarter(const WritebackStarter&) = delete;
  WritebackStarter& operator=(const WritebackStarter&) = delete;

  // Starts writing bytes offset..offset+length-1 of the file (already written to it) to the
  // disk, without waiting for them.
  void start(uint64_t offset, uint64_t length) noexcept;

 private:
  int descriptor_ = -1;  // read-only; -1 when the file could not be opened
};

}  // namespace mirel::platform
