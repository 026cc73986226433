// Hashing installed files ahead of planning, on several threads, for a repair run.
//
// A repair reads every recorded file of the installation; on one thread that is bound by a
// single core's hashing speed. The run first hashes, in parallel, exactly the files the
// planner will ask about, then plans in manifest order with these results, so the events and
// the outcome are the same as with hashing on the run's thread.
//
// compute() runs on the run's thread and joins its threads before it returns; the hasher it
// hands out is then read-only and may be used from any thread.
//
//   auto hashFirst = [](const ReleaseManifest& m, const InstalledState& old,
//                       const std::atomic<bool>& cancelled) {
//     PrecomputedHashes hashes;
//     hashes.compute(repairCandidates("/opt/mirel", m, old), 0, cancelled);  // one thread per core
//     return hashes;  // hashes.hasher() is the planner's (file_planning.h)
//   };
#pragma once

#include "platform/failure.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/installed_state.h"
#include "engine/release/manifest.h"

namespace mirel::engine {

// The installed files a repair plan will hash, in manifest order, each once: every manifest
// file whose record has the manifest's hash, and every patch file of such a file whose own
// record has the patch's hash. Paths are installDir joined with the relative path.
std::vector<std::filesystem::path> repairCandidates(const std::filesystem::path& installDir,
                                                    const ReleaseManifest& manifest,
                                                    const InstalledState& oldState);

class PrecomputedHashes {
 public:
  // Hashes the existing regular files among `paths` on up to `threads` threads (0 = one per
  // core). Stops taking new files once cancelFlag is set. A file that cannot be read keeps
  // its failure text, which the hasher throws when the planner asks for it.
  void compute(const std::vector<std::filesystem::path>& paths, uint32_t threads,
               const std::atomic<bool>& cancelFlag);

  // The planner's hasher: the computed result for a path, or sha256File for any other.
  FileHasher hasher() const;

  size_t size() const { return results_.size(); }

 private:
  struct Result {
    bool ok = false;
    std::string text;                                          // the hash, or the failure
    platform::FailureCode code = platform::FailureCode::None;  // the failure's code
  };
  std::unordered_map<std::filesystem::path::string_type, Result> results_;  // by native path text
};

}  // namespace mirel::engine
