#include "engine/object_store.h"

#include "engine/installation_layout.h"
#include "net/url.h"

namespace mirel::engine {

std::string objectUrl(std::string_view channelUrl, std::string_view sha256) {
  return net::joinUrl(channelUrl, "objects/" + std::string(sha256));
}

std::filesystem::path stagingDir(const std::filesystem::path& installDir) {
  return InstallationLayout(installDir).stagingFolder();
}

}  // namespace mirel::engine
