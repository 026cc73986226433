#include "platform/page_buffer.h"

#include <windows.h>

#include <new>

namespace mirel::platform {

PageBuffer::PageBuffer(size_t size) : size_(size) {
  void* pages = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!pages) throw std::bad_alloc();
  data_ = static_cast<char*>(pages);
}

PageBuffer::~PageBuffer() { ::VirtualFree(data_, 0, MEM_RELEASE); }

}  // namespace mirel::platform
