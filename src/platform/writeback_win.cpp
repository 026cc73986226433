#include "platform/writeback.h"

namespace mirel::platform {

// The system's lazy writer already writes a file's pages out while it is being written, and
// there is no call that starts a range without waiting for it; nothing to do here.
WritebackStarter::WritebackStarter(const std::filesystem::path& path) { (void)path; }

WritebackStarter::~WritebackStarter() = default;

void WritebackStarter::start(uint64_t offset, uint64_t length) noexcept {
  (void)offset;
  (void)length;
}

}  // namespace mirel::platform
