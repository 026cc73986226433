// A large buffer taken from the system by whole pages and given back to it when freed.
//
// Buffers of a megabyte that come and go with each large file would otherwise stay with the
// allocator of whichever thread freed them, so a run with many workers keeps the memory of
// every one of them. These stay resident only while they exist.
//
//   PageBuffer buffer(1 << 20);  // throws std::bad_alloc when the system has no pages
//   buffer.data()[0] = 'x';
#pragma once

#include <cstddef>

namespace mirel::platform {

class PageBuffer {
 public:
  explicit PageBuffer(size_t size);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace mirel::platform
