// Deciding, for each file of a release, what to fetch and what to record as installed.
//
// A file of the release can carry patch files: whole files installed next to it under their
// own paths, each belonging to one content of the base file ("fromSha256"). The engine never
// combines a patch with its base; a patch is fetched and verified like any other file.
// Planning runs on the update run's thread, one manifest file after the other, in manifest
// order; it fills the new installed state and the job list.
//
//   auto planAll = [](const ReleaseManifest& m, const InstalledState& old, bool repair) {
//     JobList jobs;
//     InstalledState fresh{.channel = m.channel, .version = m.version};
//     FilePlanner planner("/opt/mirel", old, repair, fresh, jobs);
//     for (const ManifestFile& file : m.files) planner.plan(file);
//     return jobs;  // what to fetch; `fresh` is the record after the run
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/installed_state.h"
#include "engine/object_store.h"
#include "engine/path_index.h"
#include "engine/release/manifest.h"

namespace mirel::engine {

// The run's download jobs, in creation order, each path at most once.
struct JobList {
  std::vector<UpdateJob> jobs;
  std::unordered_set<std::string> queuedPaths;

  bool contains(std::string_view path) const { return queuedPaths.count(std::string(path)) > 0; }
};

// Default name of the patch with 0-based `index` for the file `filePath`: directory part +
// stem + ".patch-" + (index + 1) + extension, where the extension starts at the first "." of
// the whole path when that dot lies in the file name and is not its first character
// ("data/world.tar.gz", 1 -> "data/world.patch-2.tar.gz"; "rel1.2/world.pak", 0 ->
// "rel1.2/world.pak.patch-1"). "/" and "\" both separate directories.
std::string patchFilePath(std::string_view filePath, size_t index);

// Overwrites sha256 and size of the entry with exactly this path, or appends one. Linear.
void recordInstalled(InstalledState& state, const std::string& path, const std::string& sha256,
                     uint64_t size);

// Appends a job unless one for exactly this path is queued already (the first one wins).
// Returns whether it appended.
bool enqueueJob(JobList& jobs, const std::string& sha256, uint64_t size, const std::string& path,
                bool executable = false);

// Plans the files of one release against the installed state read at the start of the run.
// Keeps indexes of both states, so a release of 100,000 files plans in linear time.
// `oldState`, `newState` and `jobs` must outlive the planner; `newState` is changed only
// through it while it lives.
class FilePlanner {
 public:
  FilePlanner(std::filesystem::path installDir, const InstalledState& oldState, bool repair,
              InstalledState& newState, JobList& jobs, FileHasher hasher = {});

  // Plans one manifest file with its patches:
  //   current (isFileCurrent with the repair flag): record it; for each patch (index i) whose
  //     fromSha256 equals its hash, q = patch path or patchFilePath(path, i): queue q unless
  //     q is current, and record q;
  //   not current: queue and record the file; when its record has the manifest's hash (the
  //     file is missing or damaged), also queue (untested) and record the first patch for
  //     that hash.
  // Throws what isFileCurrent throws.
  void plan(const ManifestFile& file);

  // recordInstalled through the index.
  void record(const std::string& path, const std::string& sha256, uint64_t size);

 private:
  const InstalledFile* oldEntry(const std::string& path) const;
  bool isCurrent(const InstalledFile* record, const std::string& wanted) const;

  std::filesystem::path installDir_;
  const InstalledState& oldState_;
  bool repair_;
  InstalledState& newState_;
  JobList& jobs_;
  FileHasher hasher_;
  PathIndex oldIndex_;  // path -> first entry
  PathIndex newIndex_;  // path -> its entry
};

}  // namespace mirel::engine
