// Fuzz target: parsePendingReplacements (the reader of "pending-replace.json") and the check of
// each item (pendingItemProblem) on any bytes.
//
// Beyond not crashing: items that were read and are written again
// (serializePendingReplacements, as writePendingReplacements keeps the items still pending)
// read back as the same paths and content hashes in the same order. An item the check lets through,
// judged against the installation kInstallation (made here, with its staging folder and nothing
// else, so its real and its written paths agree), moves a file from strictly inside the staging
// folder to strictly inside the installation, to a path a release may name.
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/apply_staging.h"
#include "engine/installation_layout.h"
#include "engine/pending_item_check.h"
#include "engine/release/release_path.h"
#include "fuzz/fuzz_check.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using mirel::engine::PendingMove;
using mirel::engine::PendingReplacement;

// Fixed, so that the seed corpus can name paths in it; only ever read.
constexpr const char* kInstallation = "/tmp/mirel-fuzz-pending/installation";

const fs::path& installation() {
  static const fs::path root = [] {
    std::error_code ignored;
    fs::create_directories(mirel::engine::InstallationLayout(kInstallation).stagingFolder(),
                           ignored);
    return fs::weakly_canonical(kInstallation, ignored);
  }();
  return root;
}

// The part of `path` (lexically normalised, made absolute) strictly below `root`, or empty.
std::string strictlyBelow(const fs::path& path, const fs::path& root) {
  const fs::path relative = fs::absolute(path).lexically_normal().lexically_relative(root);
  if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") return {};
  return mirel::platform::pathToUtf8(relative.generic_string());
}

void checkCarriedOut(const PendingMove& item) {
  const fs::path& from = item.from;
  const fs::path& to = item.to;
  if (!mirel::engine::pendingItemProblem(installation(), from, to).empty()) return;
  const std::string detail =
      mirel::platform::pathToUtf8(from) + " -> " + mirel::platform::pathToUtf8(to);
  const fs::path staging = mirel::engine::InstallationLayout(installation()).stagingFolder();
  FUZZ_CHECK(!strictlyBelow(from, staging).empty(), detail);
  const std::string target = strictlyBelow(to, installation());
  FUZZ_CHECK(!target.empty(), detail);
  FUZZ_CHECK(mirel::engine::releasePathProblem(target).empty(), detail);
}

std::vector<PendingMove> asPaths(const std::vector<PendingReplacement>& items) {
  std::vector<PendingMove> paths;
  for (const PendingReplacement& item : items) {
    paths.push_back({mirel::platform::pathFromUtf8(item.from),
                     mirel::platform::pathFromUtf8(item.to), item.sha256});
  }
  return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<mirel::engine::PendingReplacement> items;
  try {
    items = mirel::engine::parsePendingReplacements(mirel::fuzz::asText(data, size));
  } catch (const std::exception&) {
    return 0;  // the run stops with the reader's text
  }
  std::vector<PendingMove> paths = asPaths(items);
  for (const PendingMove& item : paths) checkCarriedOut(item);
  std::string written;
  std::vector<mirel::engine::PendingReplacement> again;
  try {
    written = mirel::engine::serializePendingReplacements(paths);
    again = mirel::engine::parsePendingReplacements(written);
  } catch (const std::exception& failure) {
    mirel::fuzz::failCheck("written items read back", failure.what(), __FILE__, __LINE__);
  }
  FUZZ_CHECK(again.size() == items.size(), written);
  std::vector<PendingMove> pathsAgain = asPaths(again);
  for (size_t i = 0; i < paths.size(); ++i) {
    FUZZ_CHECK(pathsAgain[i] == paths[i], written);
  }
  return 0;
}
