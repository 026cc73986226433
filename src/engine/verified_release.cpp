#include "engine/verified_release.h"

#include <algorithm>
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

// The header holds only short visible ASCII, so that written again it stays one line within
// kHeaderLimit.
constexpr size_t kChannelUrlLimit = 2048;
bool shortAscii(std::string_view text, size_t limit) {
  return text.size() <= limit &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::filesystem::path pairFile(const std::filesystem::path& installDir) {
  return installDir / platform::pathFromUtf8(InstallationLayout::kVerifiedReleaseName);
}

}  // namespace

std::shared_ptr<const VerifiedManifest> parseVerifiedRelease(std::string_view text) {
  if (!text.starts_with(kFirstLine)) return nullptr;
  const size_t headerEnd = text.find('\n', kFirstLine.size());
  if (headerEnd == std::string_view::npos || headerEnd - kFirstLine.size() > kHeaderLimit) {
    return nullptr;
  }
  const Json header = Json::parse(text.substr(kFirstLine.size(), headerEnd - kFirstLine.size()),
                                  nullptr, /*allow_exceptions=*/false);
  if (!header.is_object()) return nullptr;
  const std::optional<std::vector<uint8_t>> signature =
      parseHexOfSize(stringMember(header, "signature"), kSignatureBytes);
  if (!signature) return nullptr;
  auto pair = std::make_shared<VerifiedManifest>();
  pair->channelUrl = stringMember(header, "channelUrl");
  pair->signature.assign(signature->begin(), signature->end());
  pair->manifestValidator = {stringMember(header, "manifestEtag"),
                             stringMember(header, "manifestLastModified")};
  pair->manifest = std::string(text.substr(headerEnd + 1));
  if (pair->channelUrl.empty() || pair->manifestValidator.empty() ||
      !shortAscii(pair->channelUrl, kChannelUrlLimit) ||
      !shortAscii(pair->manifestValidator.etag, net::kMaxValidatorBytes) ||
      !shortAscii(pair->manifestValidator.lastModified, net::kMaxValidatorBytes) ||
      pair->manifest.size() > kRememberedManifestBytes) {
    return nullptr;
  }
  return pair;
}

std::string serializeVerifiedRelease(const VerifiedManifest& pair) {
  const Json header = {{"channelUrl", pair.channelUrl},
                       {"manifestEtag", pair.manifestValidator.etag},
                       {"manifestLastModified", pair.manifestValidator.lastModified},
                       {"signature", toHex(pair.signature)}};
  std::string content(kFirstLine);
  content += header.dump(-1, ' ', true, Json::error_handler_t::replace);
  content += '\n';
  content += pair.manifest;
  return content;
}

std::shared_ptr<const VerifiedManifest> readVerifiedRelease(
    const std::filesystem::path& installDir) {
  std::string text;
  if (platform::readSmallFile(pairFile(installDir),
                              kFirstLine.size() + kHeaderLimit + 1 + kRememberedManifestBytes,
                              &text, platform::LinkRule::Refuse) != platform::SmallFileRead::Ok) {
    return nullptr;
  }
  return parseVerifiedRelease(text);
}

bool writeVerifiedRelease(const std::filesystem::path& installDir, const VerifiedManifest& pair,
                          platform::FileSystem& fs) {
  if (pair.manifest.size() > kRememberedManifestBytes || pair.signature.size() != kSignatureBytes) {
    return false;
  }
  platform::AtomicWriteOptions options;
  // Written under the installation lock, so a temporary of an earlier writer is stale.
  options.removeStaleTemporaries = true;
  return platform::writeFileAtomically(fs, pairFile(installDir), serializeVerifiedRelease(pair),
                                       options)
      .ok();
}

}  // namespace mirel::engine
