/*
 * Builds the URL as plain text; a path that cannot be made absolute is used as given.
 */
#include "platform/file_url.h"

#include <algorithm>
#include <system_error>

#include "platform/paths.h"

namespace mirel::platform {

std::string fileUrl(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  std::string text = pathToUtf8(error ? path : absolute);
  std::replace(text.begin(), text.end(), '\\', '/');
  // "C:/a" lacks the leading slash that "/a" brings, so three are written.
  if (text.size() >= 2 && text[1] == ':') return "file:///" + text;
  if (!text.empty() && text[0] == '/') return "file://" + text;
  return "file:///" + text;
}

}  // namespace mirel::platform
