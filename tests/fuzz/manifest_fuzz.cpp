// Fuzz target: parseReleaseManifest on any byte string (the bytes a signature accepted).
//
// Beyond not crashing: every refusal is a Failure with the code bad_manifest (the run decides
// on it); a manifest that parses names only paths that lie strictly inside the installation,
// for its files and their patch files alike, however the path is written.
#include <filesystem>
#include <string>

#include "engine/installed_state.h"
#include "engine/manifest.h"
#include "fuzz/fuzz_check.h"
#include "platform/failure.h"

namespace {

namespace fs = std::filesystem;

void checkInside(const std::string& path) {
  static const fs::path root = "/installation";
  FUZZ_CHECK(mirel::launcher::isSafeRelativePath(path), path);
  fs::path resolved = mirel::launcher::resolveReleasePath(root, path).lexically_normal();
  fs::path relative = resolved.lexically_relative(root);
  FUZZ_CHECK(!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mirel::launcher::ReleaseManifest manifest;
  try {
    manifest = mirel::launcher::parseReleaseManifest(mirel::fuzz::asText(data, size));
  } catch (const mirel::platform::Failure& failure) {
    // Refused with a code and a text: what a hostile manifest must get.
    FUZZ_CHECK(failure.code() == mirel::platform::FailureCode::BadManifest, failure.what());
    return 0;
  } catch (const std::exception& other) {
    mirel::fuzz::failCheck("refusals are Failure(BadManifest)", other.what(), __FILE__, __LINE__);
  }
  for (const mirel::launcher::ManifestFile& file : manifest.files) {
    checkInside(file.path);
    for (const mirel::launcher::ManifestPatch& patch : file.patches) {
      if (!patch.path.empty()) checkInside(patch.path);
    }
  }
  return 0;
}
