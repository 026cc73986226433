// Fuzz target: parsePendingReplacements (the reader of "pending-replace.json") on any bytes.
//
// Beyond not crashing: items that were read and are written again
// (serializePendingReplacements, as writePendingReplacements keeps the items still pending)
// read back as the same paths in the same order.
#include <filesystem>
#include <string>

#include "engine/apply_staging.h"
#include "fuzz/fuzz_check.h"
#include "platform/paths.h"

namespace {

using mirel::launcher::PathPair;
using mirel::launcher::PendingReplacement;

std::vector<PathPair> asPaths(const std::vector<PendingReplacement>& items) {
  std::vector<PathPair> paths;
  for (const PendingReplacement& item : items) {
    paths.emplace_back(mirel::platform::pathFromUtf8(item.from), mirel::platform::pathFromUtf8(item.to));
  }
  return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<PendingReplacement> items;
  try {
    items = mirel::launcher::parsePendingReplacements(mirel::fuzz::asText(data, size));
  } catch (const std::exception&) {
    return 0;  // the run stops with the reader's text
  }
  std::vector<PathPair> paths = asPaths(items);
  std::string written;
  std::vector<PendingReplacement> again;
  try {
    written = mirel::launcher::serializePendingReplacements(paths);
    again = mirel::launcher::parsePendingReplacements(written);
  } catch (const std::exception& failure) {
    mirel::fuzz::failCheck("written items read back", failure.what(), __FILE__, __LINE__);
  }
  FUZZ_CHECK(again.size() == items.size(), written);
  std::vector<PathPair> pathsAgain = asPaths(again);
  for (size_t i = 0; i < paths.size(); ++i) {
    FUZZ_CHECK(pathsAgain[i] == paths[i], written);
  }
  return 0;
}
