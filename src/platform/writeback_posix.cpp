/*
 * Passes finished stretches of a file to the kernel through a read-only descriptor of its own;
 * without SYNC_FILE_RANGE_WRITE, start does nothing.
 */
#include "platform/writeback.h"

#include <fcntl.h>
#include <unistd.h>

namespace mirel::platform {

WritebackStarter::WritebackStarter(const std::filesystem::path& path)
    : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) {}

WritebackStarter::~WritebackStarter() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void WritebackStarter::start(uint64_t offset, uint64_t length) noexcept {
#ifdef SYNC_FILE_RANGE_WRITE
  // To sync_file_range a length of 0 means up to the end of the file.
  if (descriptor_ >= 0 && length > 0) {
    ::sync_file_range(descriptor_, static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
  }
#else
  (void)offset;
  (void)length;
#endif
}

}  // namespace mirel::platform
