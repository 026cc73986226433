#include "engine/release/manifest_rules.h"

#include <set>
#include <string>

#include "engine/file_planning.h"
#include "engine/release/release_path.h"
#include "engine/release/utc_time.h"
#include "platform/failure.h"

namespace mirel::engine {
namespace {

// The shared rule of release_path.h; the path continues in its normal form.
std::string acceptedPath(const std::string& path, std::string_view what) {
  const std::string problem = releasePathProblem(path);
  if (!problem.empty()) {
    throw platform::Failure(
        platform::FailureCode::BadManifest,
        std::string(what) + " " + problem + ": \"" + printablePath(path) + "\"");
  }
  return normalReleasePath(path);
}

}  // namespace

// An expiry the client cannot read would silently be no expiry at all.
void acceptExpiry(bool present, const std::string& expiresUtc) {
  if (present && !isUtcTimeText(expiresUtc)) {
    throw platform::Failure(platform::FailureCode::BadManifest,
                            "\"expiresUtc\" must be a UTC time as YYYY-MM-DDTHH:MM:SSZ");
  }
}

void acceptPatchPath(ManifestPatch& patch) {
  if (!patch.path.empty()) patch.path = acceptedPath(patch.path, "patch path");
}

void acceptFilePath(ManifestFile& file) { file.path = acceptedPath(file.path, "file path"); }

// Two entries at one path (or one needing the other as a folder) would leave the disk and
// "installed.json" disagreeing, or two workers writing one staged file. Patch files land at
// their own paths, so they take part; patches of one file may share a path (one applies).
void refuseClashingPaths(const std::vector<ManifestFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  std::set<std::string> patchPaths;
  for (const ManifestFile& file : files) {
    paths.push_back(file.path);
    for (size_t i = 0; i < file.patches.size(); ++i) {
      if (file.patches[i].path.empty()) {
        patchPaths.insert(acceptedPath(patchFilePath(file.path, i), "patch path"));
      } else {
        patchPaths.insert(file.patches[i].path);
      }
    }
  }
  paths.insert(paths.end(), patchPaths.begin(), patchPaths.end());
  const std::string clash = releasePathClash(paths);
  if (!clash.empty())
    throw platform::Failure(platform::FailureCode::BadManifest, "file path " + clash);
}

void acceptFilePaths(std::vector<ManifestFile>& files) {
  for (ManifestFile& file : files) {
    for (ManifestPatch& patch : file.patches) acceptPatchPath(patch);
    acceptFilePath(file);
  }
  refuseClashingPaths(files);
}

}  // namespace mirel::engine
