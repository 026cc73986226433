// Writing trust-anchors files ("KRNA"): a root public key and dated, role-tagged keys, in the
// layout engine/trust_anchors_format.h describes (the engine reads the same file). Records are
// signed by the root key when its secret is given, else their signature bytes stay zero.
//
//   SecretKey root = SecretKey::generate();
//   AnchorRecord live{.role = 1, .key = SecretKey::generate().publicKey(), .label = "live"};
//   std::string bytes = buildTrustAnchors(root.publicKey(), &root, {live});  // the .krna file
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/release/trust_anchors.h"
#include "publisher/keys.h"

namespace mirel::publisher {

struct AnchorRecord {
  uint8_t role = 0;
  PublicKey key{};
  int64_t validFrom = 0;  // seconds since 1970-01-01 00:00 UTC
  int64_t validUntil = 0;
  uint8_t status = 1;  // 1 and 2 mark a usable key
  std::string label;   // at most 32 bytes
};

// The file's bytes. `rootSecret` (may be null) signs each record and must belong to `root`.
// Throws std::runtime_error for more than 65535 records, a label over 32 bytes or a secret
// that does not match the root.
std::string buildTrustAnchors(const PublicKey& root, const SecretKey* rootSecret,
                              const std::vector<AnchorRecord>& records);

// Parses "ROLE,PUBLIC_KEY_HEX,VALID_FROM,VALID_UNTIL[,STATUS[,LABEL]]". ROLE is
// "update-test", "update-live" or a number 0..255; times are whole seconds since 1970 or
// "YYYY-MM-DDTHH:MM:SSZ"; STATUS 0..255, default 1. Throws std::runtime_error.
AnchorRecord parseAnchorRecord(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" or a decimal number of seconds. Throws std::runtime_error.
int64_t parseTimeText(std::string_view text);

}  // namespace mirel::publisher
