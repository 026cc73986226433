#include "engine/object_store.h"

#include "net/url.h"

namespace mirel::launcher {

std::string objectUrl(std::string_view channelUrl, std::string_view sha256) {
  return joinUrl(channelUrl, "objects/" + std::string(sha256));
}

std::filesystem::path stagingDir(const std::filesystem::path& installDir) {
  return installDir / "update-staging";
}

}  // namespace mirel::launcher
