// Fuzz target: parseReleaseManifest on any byte string (the bytes a signature accepted).
//
// Beyond not crashing: a manifest that parses names only paths that lie strictly inside the
// installation, for its files and their patch files alike, however the path is written.
#include <filesystem>
#include <string>

#include "engine/installed_state.h"
#include "engine/manifest.h"
#include "fuzz/fuzz_check.h"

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
  } catch (const std::exception&) {
    return 0;  // refused with a text: what a hostile manifest must get
  }
  for (const mirel::launcher::ManifestFile& file : manifest.files) {
    checkInside(file.path);
    for (const mirel::launcher::ManifestPatch& patch : file.patches) {
      if (!patch.path.empty()) checkInside(patch.path);
    }
  }
  return 0;
}
