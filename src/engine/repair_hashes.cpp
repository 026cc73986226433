/*
 * Picks the files a repair has to hash and hashes them on several threads, keeping results by
 * path. Workers draw indexes from a shared atomic counter and write only to their own slots; the
 * map is filled after all of them have been joined. The hasher then answers from that map, so
 * compute() has to finish before it is used.
 */
#include "engine/repair_hashes.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "engine/file_planning.h"
#include "platform/paths.h"
#include "platform/thread_guard.h"

namespace mirel::engine {

std::vector<std::filesystem::path> repairCandidates(const std::filesystem::path& installDir,
                                                    const ReleaseManifest& manifest,
                                                    const InstalledState& oldState) {
  // The keys are views into oldState's strings, which stay put during this call. For a path
  // recorded twice, emplace keeps the first record.
  std::unordered_map<std::string_view, const InstalledFile*> recorded;
  recorded.reserve(oldState.files.size());
  for (const InstalledFile& file : oldState.files) recorded.emplace(file.path, &file);
  auto recordedWith = [&](const std::string& path, const std::string& sha256) {
    auto found = recorded.find(path);
    return found != recorded.end() && found->second->sha256 == sha256;
  };

  std::vector<std::filesystem::path> paths;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& relative) {
    if (seen.insert(relative).second) paths.push_back(resolveReleasePath(installDir, relative));
  };
  for (const ManifestFile& file : manifest.files) {
    if (!recordedWith(file.path, file.sha256)) continue;
    add(file.path);
    for (size_t i = 0; i < file.patches.size(); ++i) {
      const ManifestPatch& patch = file.patches[i];
      // Only patches that start from the hash this file already has are of interest.
      if (patch.fromSha256 != file.sha256) continue;
      std::string patchPath = patch.path.empty() ? patchFilePath(file.path, i) : patch.path;
      if (recordedWith(patchPath, patch.sha256)) add(patchPath);
    }
  }
  return paths;
}

void PrecomputedHashes::compute(const std::vector<std::filesystem::path>& paths, uint32_t threads,
                                const std::atomic<bool>& cancelFlag) {
  std::vector<Result> results(paths.size());
  std::vector<char> done(paths.size(), 0);  // not vector<bool>: threads write neighbours
  std::atomic<size_t> next{0};
  auto body = [&] {
    // next++ hands each index to exactly one worker. Cancelling takes effect between files, so a
    // hash already begun is completed.
    for (size_t index = next++; index < paths.size() && !cancelFlag.load(); index = next++) {
      std::error_code error;
      // The planner hashes only what exists; anything else is its own business.
      if (!std::filesystem::exists(paths[index], error)) continue;
      // The guard turns a failure into a stored result, so one unreadable file does not end the
      // worker's loop.
      platform::GuardOutcome outcome =
          platform::runGuarded([&] { results[index].text = sha256File(paths[index]); });
      results[index].ok = !outcome.failed;
      if (outcome.failed) {
        results[index].text = std::move(outcome.text);
        results[index].code = outcome.code;
      }
      done[index] = 1;  // distinct elements per thread; joined before they are read
    }
  };

  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Eight threads for three paths become three; no paths still give one, the calling thread.
  const size_t count = std::max<size_t>(1, std::min<size_t>(threads, paths.size()));
  std::vector<std::thread> pool;
  pool.reserve(count);
  platform::GuardOutcome started = platform::runGuarded([&] {
    for (size_t i = 1; i < count; ++i) pool.emplace_back([&] { platform::runGuarded(body); });
  });
  (void)started;  // fewer threads only make it slower; this thread always takes part
  platform::runGuarded(body);
  // Joining must precede the return, since the workers use this function's locals by reference.
  for (std::thread& thread : pool) thread.join();

  for (size_t i = 0; i < paths.size(); ++i) {
    // Skipped files get no entry, so the hasher falls back to sha256File for them.
    if (done[i]) results_[paths[i].native()] = std::move(results[i]);
  }
}

FileHasher PrecomputedHashes::hasher() const {
  // Captures `this`, so the object must outlive the hasher and stay where it is. Lookup is by
  // exact native text: another spelling of the same path is hashed afresh.
  return [this](const std::filesystem::path& path) {
    auto found = results_.find(path.native());
    if (found == results_.end()) return sha256File(path);
    if (!found->second.ok) throw platform::Failure(found->second.code, found->second.text);
    return found->second.text;
  };
}

}  // namespace mirel::engine
