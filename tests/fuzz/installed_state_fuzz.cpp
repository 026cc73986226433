// Fuzz target: parseInstalledState (the reader of "installed.json") on any bytes.
//
// Beyond not crashing: a record that was read and is written again (serializeInstalledState,
// the text writeInstalledState puts on disk) reads back as the same record, and writing that
// gives the same text. A recorded path the release path rule accepts (such paths are what a
// run may delete to make room, engine/make_room.h) resolves, in its normal form, strictly
// inside the installation. The streaming reader behind parseInstalledState and the tree-based
// one give one outcome: the same record, or the same failure.
#include <filesystem>
#include <string>

#include "engine/installed_state.h"
#include "engine/release/release_path.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/reader_agreement.h"

namespace {

using mirel::engine::InstalledState;

bool sameRecord(const mirel::engine::InstalledState& a, const mirel::engine::InstalledState& b) {
  if (a.channel != b.channel || a.version != b.version || a.generatedUtc != b.generatedUtc ||
      a.files.size() != b.files.size()) {
    return false;
  }
  for (size_t i = 0; i < a.files.size(); ++i) {
    if (a.files[i].path != b.files[i].path || a.files[i].sha256 != b.files[i].sha256) return false;
  }
  return true;
}

void checkOwnedPathInside(const std::string& path) {
  namespace fs = std::filesystem;
  if (!mirel::engine::releasePathProblem(path).empty()) return;
  static const fs::path root = "/installation";
  const std::string normal = mirel::engine::normalReleasePath(path);
  fs::path relative =
      mirel::engine::resolveReleasePath(root, normal).lexically_normal().lexically_relative(root);
  FUZZ_CHECK(!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".", path);
}

std::string describe(const mirel::engine::InstalledState& state) {
  std::string text = std::to_string(state.protocolVersion) + '|' + state.channel + '|' +
                     state.version + '|' + state.generatedUtc;
  for (const mirel::engine::InstalledFile& file : state.files) {
    text += "\n" + file.path + '|' + file.sha256 + '|' + std::to_string(file.size);
  }
  return text;
}

void checkBothReadersAgree(std::string_view text) {
  mirel::fuzz::checkReadersAgree([&] { return mirel::engine::parseInstalledState(text); },
                                 [&] { return mirel::engine::parseInstalledStateTree(text); },
                                 describe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkBothReadersAgree(mirel::fuzz::asText(data, size));
  mirel::engine::InstalledState read;
  try {
    read = mirel::engine::parseInstalledState(mirel::fuzz::asText(data, size));
  } catch (const std::exception&) {
    return 0;  // the run stops with the reader's text
  }
  for (const mirel::engine::InstalledFile& file : read.files) checkOwnedPathInside(file.path);
  std::string written = mirel::engine::serializeInstalledState(read);
  mirel::engine::InstalledState again;
  try {
    again = mirel::engine::parseInstalledState(written);
  } catch (const std::exception& failure) {
    mirel::fuzz::failCheck("written record reads back", failure.what(), __FILE__, __LINE__);
  }
  FUZZ_CHECK(sameRecord(read, again), written);
  FUZZ_CHECK(again.protocolVersion == 1, written);
  FUZZ_CHECK(mirel::engine::serializeInstalledState(again) == written, written);
  return 0;
}
