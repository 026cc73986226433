#include "platform/page_buffer.h"

#include <sys/mman.h>

#include <new>

namespace mirel::platform {

PageBuffer::PageBuffer(size_t size) : size_(size) {
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(pages);
}

PageBuffer::~PageBuffer() { ::munmap(data_, size_); }

}  // namespace mirel::platform
