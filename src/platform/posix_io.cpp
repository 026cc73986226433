/*
 * Loops over write, dropping the bytes already taken from the front of the view; empty content
 * succeeds without a system call.
 */
#include "platform/posix_io.h"

#include <unistd.h>

#include <cerrno>

namespace mirel::platform {

bool writeAllToDescriptor(int descriptor, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(descriptor, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace mirel::platform
