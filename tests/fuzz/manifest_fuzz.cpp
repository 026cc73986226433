// Fuzz target: parseReleaseManifest on any byte string (the bytes a signature accepted).
//
// Beyond not crashing: every refusal is a Failure with the code bad_manifest (the run decides
// on it). A manifest that parses follows the release path rule (engine/release_path.h) for its
// files and their patch files alike, however the path was written: each path is in its normal
// form, passes the rule (so names none of the engine's own files), lies strictly inside the
// installation, and no two of them clash (the same path twice, or one the other needs as a
// folder), the default patch paths included. An expiry it carries is a time in the
// publisher's form, never a text the client would read as no expiry. The streaming reader
// behind parseReleaseManifest and the tree-based one give one outcome: the same manifest, or
// the same failure code and text.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/file_planning.h"
#include "engine/installed_state.h"
#include "engine/release/manifest.h"
#include "engine/release/release_path.h"
#include "engine/release/utc_time.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/reader_agreement.h"
#include "platform/failure.h"

namespace {

namespace fs = std::filesystem;
using mirel::engine::ManifestFile;
using mirel::engine::ManifestPatch;

void checkAccepted(const std::string& path) {
  static const fs::path root = "/installation";
  FUZZ_CHECK(mirel::engine::releasePathProblem(path).empty(), path);
  FUZZ_CHECK(mirel::engine::normalReleasePath(path) == path, path);
  FUZZ_CHECK(!mirel::engine::isEngineOwnedPath(path), path);
  FUZZ_CHECK(mirel::engine::isSafeRelativePath(path), path);
  fs::path resolved = mirel::engine::resolveReleasePath(root, path).lexically_normal();
  fs::path relative = resolved.lexically_relative(root);
  FUZZ_CHECK(!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".", path);
}

// The paths a run writes: every file, and each patch file once (patches of one file may share
// a path, since only one of them applies).
std::vector<std::string> writtenPaths(const std::vector<mirel::engine::ManifestFile>& files) {
  std::vector<std::string> paths;
  std::set<std::string> patchPaths;
  for (const mirel::engine::ManifestFile& file : files) {
    paths.push_back(file.path);
    for (size_t i = 0; i < file.patches.size(); ++i) {
      const mirel::engine::ManifestPatch& patch = file.patches[i];
      patchPaths.insert(patch.path.empty() ? mirel::engine::patchFilePath(file.path, i)
                                           : patch.path);
    }
  }
  paths.insert(paths.end(), patchPaths.begin(), patchPaths.end());
  return paths;
}

// Everything a reader produced, as one text to compare.
std::string describe(const mirel::engine::ReleaseManifest& manifest) {
  std::string text = std::to_string(manifest.protocolVersion) + '|' + manifest.channel + '|' +
                     manifest.version + '|' + manifest.stand + '|' +
                     (manifest.changeSet ? std::to_string(*manifest.changeSet) : "-") + '|' +
                     manifest.minLauncherVersion + '|' + manifest.keyId + '|' +
                     manifest.generatedUtc + '|' + manifest.themeSha256 + '|' + manifest.expiresUtc;
  for (const mirel::engine::ManifestFile& file : manifest.files) {
    text += "\n" + file.path + '|' + file.sha256 + '|' + std::to_string(file.size) + '|' +
            (file.executable ? "x" : "-") + '|' + file.chunksSha256;
    for (const mirel::engine::ManifestPatch& patch : file.patches) {
      text += "\n  " + patch.fromSha256 + '|' + patch.sha256 + '|' + std::to_string(patch.size) +
              '|' + patch.path;
    }
  }
  return text;
}

void checkBothReadersAgree(std::string_view text) {
  mirel::fuzz::checkReadersAgree([&] { return mirel::engine::parseReleaseManifest(text); },
                                 [&] { return mirel::engine::parseReleaseManifestTree(text); },
                                 describe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkBothReadersAgree(mirel::fuzz::asText(data, size));
  mirel::engine::ReleaseManifest manifest;
  try {
    manifest = mirel::engine::parseReleaseManifest(mirel::fuzz::asText(data, size));
  } catch (const mirel::platform::Failure& failure) {
    // Refused with a code and a text: what a hostile manifest must get.
    FUZZ_CHECK(failure.code() == mirel::platform::FailureCode::BadManifest, failure.what());
    return 0;
  } catch (const std::exception& other) {
    mirel::fuzz::failCheck("refusals are Failure(BadManifest)", other.what(), __FILE__, __LINE__);
  }
  FUZZ_CHECK(manifest.expiresUtc.empty() || mirel::engine::isUtcTimeText(manifest.expiresUtc),
             manifest.expiresUtc);
  const std::vector<std::string> paths = writtenPaths(manifest.files);
  for (const std::string& path : paths) checkAccepted(path);
  const std::string clash = mirel::engine::releasePathClash(paths);
  FUZZ_CHECK(clash.empty(), clash);
  return 0;
}
