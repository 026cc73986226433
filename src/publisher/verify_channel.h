// Checking a published channel folder the way a client would, and more thoroughly.
//
// Reads "release.json" and "release.json.sig", verifies the signature with the given public
// key, parses the manifest, and checks every object it names (files and patch files): present
// as "objects/<sha256>", the size the manifest states, and the content hash of its name.
// A file with a chunk index: the index is such an object, a client accepts it, each chunk it
// lists is present with its size and hash, and the chunks in order are the file's content.
// The earlier releases in the channel's history (history.h) are checked the same way, each
// object once. Objects are hashed on several threads.
//
//   auto verify = [](const PublicKey& key) {
//     ChannelCheck check = verifyChannel("channel", key);
//     for (const std::string& problem : check.problems) { /* one line each */ }
//     return check.ok();
//   };
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "publisher/keys.h"

namespace mirel::publisher {

struct VerifyOptions {
  unsigned threads = 0;  // hashing threads; 0: one per processor, at most 8
  // The moment the expiry is judged at, and how long before it a warning comes.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::chrono::hours expiryWarning{24 * 7};
};

struct ChannelCheck {
  std::vector<std::string> problems;  // empty: the channel is sound
  // Sound but soon unusable: a release that expires within the warning time.
  std::vector<std::string> warnings;
  std::string expiresUtc;  // the release's expiry; empty: none
  std::string channel;
  std::string version;
  size_t files = 0;
  size_t objects = 0;          // distinct objects checked
  uint64_t bytes = 0;          // bytes of the objects checked
  size_t chunkedFiles = 0;     // files whose chunk index and chunks rebuild them exactly
  size_t historyReleases = 0;  // earlier releases of the history checked with the current one
  bool ok() const { return problems.empty(); }
};

// Never throws for faults of the channel; they become problems. A rejected signature or an
// unreadable manifest ends the check there (nothing else of an untrusted manifest is read).
// A release past its expiry is a problem (every client refuses it); one expiring within
// options.expiryWarning a warning.
ChannelCheck verifyChannel(const std::filesystem::path& channelDir, const PublicKey& key,
                           const VerifyOptions& options = {});

}  // namespace mirel::publisher
