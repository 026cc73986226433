// The checks a release manifest passes beyond the shape of its JSON, shared by the two readers
// behind parseReleaseManifest: the one over a whole JSON tree (manifest.cpp) and the streaming
// one (streaming_readers.cpp). Both call these functions, so both accept, normalise and refuse
// alike, with the texts parseReleaseManifest documents (manifest.h).
//
// A reader calls them in the order the tree-based reader meets the values: the expiry
// (acceptExpiry) before any file; per file, the path of each patch in list order
// (acceptPatchPath), then the file's own (acceptFilePath); after the last file,
// refuseClashingPaths. acceptFilePaths does the file part for a list read without it. Each
// throws Failure(BadManifest). Pure functions; any thread.
//
//   auto check = [](bool present, ReleaseManifest& manifest) {
//     acceptExpiry(present, manifest.expiresUtc);
//     for (ManifestFile& file : manifest.files) {
//       for (ManifestPatch& patch : file.patches) acceptPatchPath(patch);
//       acceptFilePath(file);
//     }
//     refuseClashingPaths(manifest.files);
//   };
#pragma once

#include <vector>

#include "engine/release/manifest.h"

namespace mirel::engine {

// "\"expiresUtc\" must be a UTC time as YYYY-MM-DDTHH:MM:SSZ" when the manifest has the key
// (`present`) and its value is not of the utc_time.h form, the empty text included.
void acceptExpiry(bool present, const std::string& expiresUtc);

// A given patch path (empty stays empty) in its normal form; "patch path " + the phrase of
// releasePathProblem when the release may not name it.
void acceptPatchPath(ManifestPatch& patch);

// The file's path in its normal form; "file path " + the phrase of releasePathProblem when the
// release may not name it.
void acceptFilePath(ManifestFile& file);

// "file path " + releasePathClash's phrase when two entries, patch files included (at their
// given or default paths), need one path, or one needs another as a folder. The paths must be
// normal already (acceptFilePath, acceptPatchPath).
void refuseClashingPaths(const std::vector<ManifestFile>& files);

// All of the above for every file, in the order described at the top.
void acceptFilePaths(std::vector<ManifestFile>& files);

}  // namespace mirel::engine
