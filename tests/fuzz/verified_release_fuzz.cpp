// Fuzz target: parseVerifiedRelease (the reader of "verified-release.pair", the manifest and
// signature the last run verified, kept in the installation) on any bytes.
//
// Beyond not crashing (the reader never throws): whatever it takes has a channel URL, a
// validator to ask by, a 64-byte signature and a manifest within kRememberedManifestBytes, and
// written again (serializeVerifiedRelease, what writeVerifiedRelease puts on disk) it reads
// back equal.
#include <memory>
#include <string>
#include <string_view>

#include "engine/verified_release.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = mirel::fuzz::asText(data, size);
  const std::shared_ptr<const mirel::engine::VerifiedManifest> read =
      mirel::engine::parseVerifiedRelease(text);
  if (!read) return 0;
  FUZZ_CHECK(!read->channelUrl.empty() && !read->manifestValidator.empty(), text);
  FUZZ_CHECK(read->signature.size() == 64, text);
  FUZZ_CHECK(read->manifest.size() <= mirel::engine::kRememberedManifestBytes, text);
  const std::string written = mirel::engine::serializeVerifiedRelease(*read);
  const std::shared_ptr<const mirel::engine::VerifiedManifest> again =
      mirel::engine::parseVerifiedRelease(written);
  FUZZ_CHECK(again && *again == *read, written);
  return 0;
}
