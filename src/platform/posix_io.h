// Small descriptor helpers shared by the POSIX files of the platform layer (not for use
// outside src/platform).
#pragma once

#include <string_view>

namespace mirel::platform {

// Writes all of `content`, continuing after short writes and EINTR. False on any other
// failure, with errno set.
bool writeAllToDescriptor(int descriptor, std::string_view content);

}  // namespace mirel::platform
