// Fuzz target: the trust-anchors reader (findAnchorKeyInBytes, anchorRootOfBytes) on any bytes
// as the content of a "KRNA" file, for both roles and at several instants.
//
// Beyond not crashing: a key is found only in a file that holds every record its count
// announces, and it is the key of a record of the asked role; the root is bytes 6..37 of a
// file that starts with "KRNA".
#include <cstring>
#include <limits>
#include <string>

#include "engine/release/trust_anchors.h"
#include "engine/release/trust_anchors_format.h"
#include "fuzz/fuzz_check.h"

namespace {

using mirel::engine::AnchorKey;
using mirel::engine::AnchorRole;
namespace format = mirel::engine::anchors_format;

bool isKeyOfRecordWithRole(std::string_view bytes, const mirel::engine::AnchorKey& key,
                           mirel::engine::AnchorRole role) {
  for (size_t record = format::kHeaderSize; record + format::kRecordSize <= bytes.size();
       record += format::kRecordSize) {
    if (static_cast<uint8_t>(bytes[record + format::kRoleAt]) == static_cast<uint8_t>(role) &&
        std::memcmp(bytes.data() + record + format::kKeyAt, key.data(), key.size()) == 0) {
      return true;
    }
  }
  return false;
}

void checkKey(std::string_view bytes, mirel::engine::AnchorRole role, int64_t now) {
  std::optional<mirel::engine::AnchorKey> key =
      mirel::engine::findAnchorKeyInBytes(bytes, role, now);
  if (!key) return;
  FUZZ_CHECK(bytes.starts_with(format::kMagic), bytes);
  size_t count = static_cast<uint8_t>(bytes[format::kCountAt]) |
                 static_cast<size_t>(static_cast<uint8_t>(bytes[format::kCountAt + 1])) << 8;
  FUZZ_CHECK(bytes.size() >= format::kHeaderSize + format::kRecordSize * count, bytes);
  FUZZ_CHECK(isKeyOfRecordWithRole(bytes, *key, role), bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = mirel::fuzz::asText(data, size);
  for (mirel::engine::AnchorRole role :
       {mirel::engine::AnchorRole::UpdateTest, mirel::engine::AnchorRole::UpdateLive}) {
    for (int64_t now : {std::numeric_limits<int64_t>::min(), int64_t{0}, int64_t{1767225600},
                        std::numeric_limits<int64_t>::max()}) {
      checkKey(bytes, role, now);
    }
  }
  std::optional<mirel::engine::AnchorKey> root = mirel::engine::anchorRootOfBytes(bytes);
  bool wellFormed =
      bytes.size() >= format::kRootAt + format::kKeySize && bytes.starts_with(format::kMagic);
  FUZZ_CHECK(root.has_value() == wellFormed, bytes);
  if (root)
    FUZZ_CHECK(std::memcmp(root->data(), bytes.data() + format::kRootAt, root->size()) == 0, bytes);
  return 0;
}
