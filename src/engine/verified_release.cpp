#include "engine/verified_release.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "engine/hex.h"
#include "engine/installation_layout.h"
#include "platform/atomic_file.h"
#include "platform/file_content.h"
#include "platform/paths.h"

namespace mirel::engine {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kFirstLine = "mirel-verified-release 1\n";
// The second line: validators and the signature, a few hundred bytes when written by us.
constexpr size_t kHeaderLimit = 8 * 1024;
constexpr size_t kSignatureBytes = 64;

std::string stringMember(const Json& root, const char* key) {
  auto found = root.find(key);
  return found != root.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::filesystem::path pairFile(const std::filesystem::path& installDir) {
  return installDir / platform::pathFromUtf8(InstallationLayout::kVerifiedReleaseName);
}

}  // namespace

std::shared_ptr<const VerifiedManifest> readVerifiedRelease(
    const std::filesystem::path& installDir) {
  std::string text;
  if (platform::readSmallFile(pairFile(installDir),
                              kFirstLine.size() + kHeaderLimit + kRememberedManifestBytes, &text,
                              platform::LinkRule::Refuse) != platform::SmallFileRead::Ok ||
      !std::string_view(text).starts_with(kFirstLine)) {
    return nullptr;
  }
  const size_t headerEnd = text.find('\n', kFirstLine.size());
  if (headerEnd == std::string::npos || headerEnd - kFirstLine.size() > kHeaderLimit) {
    return nullptr;
  }
  const Json header = Json::parse(text.begin() + static_cast<std::ptrdiff_t>(kFirstLine.size()),
                                  text.begin() + static_cast<std::ptrdiff_t>(headerEnd), nullptr,
                                  /*allow_exceptions=*/false);
  if (!header.is_object()) return nullptr;
  const std::optional<std::vector<uint8_t>> signature =
      parseHexOfSize(stringMember(header, "signature"), kSignatureBytes);
  if (!signature) return nullptr;
  auto pair = std::make_shared<VerifiedManifest>();
  pair->channelUrl = stringMember(header, "channelUrl");
  pair->signature.assign(signature->begin(), signature->end());
  pair->manifestValidator = {stringMember(header, "manifestEtag"),
                             stringMember(header, "manifestLastModified")};
  pair->manifest = text.substr(headerEnd + 1);
  if (pair->channelUrl.empty() || pair->manifestValidator.empty()) return nullptr;
  return pair;
}

bool writeVerifiedRelease(const std::filesystem::path& installDir, const VerifiedManifest& pair,
                          platform::FileSystem& fs) {
  if (pair.manifest.size() > kRememberedManifestBytes) return false;
  const Json header = {{"channelUrl", pair.channelUrl},
                       {"manifestEtag", pair.manifestValidator.etag},
                       {"manifestLastModified", pair.manifestValidator.lastModified},
                       {"signature", toHex(pair.signature)}};
  std::string content(kFirstLine);
  content += header.dump(-1, ' ', true, Json::error_handler_t::replace);
  content += '\n';
  content += pair.manifest;
  platform::AtomicWriteOptions options;
  // Written under the installation lock, so a temporary of an earlier writer is stale.
  options.removeStaleTemporaries = true;
  return platform::writeFileAtomically(fs, pairFile(installDir), content, options).ok();
}

}  // namespace mirel::engine
