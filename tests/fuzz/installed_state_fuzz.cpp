// Fuzz target: parseInstalledState (the reader of "installed.json") on any bytes.
//
// Beyond not crashing: a record that was read and is written again (serializeInstalledState,
// the text writeInstalledState puts on disk) reads back as the same record, and writing that
// gives the same text.
#include <string>

#include "engine/installed_state.h"
#include "fuzz/fuzz_check.h"

namespace {

using mirel::launcher::InstalledState;

bool sameRecord(const InstalledState& a, const InstalledState& b) {
  if (a.channel != b.channel || a.version != b.version || a.files.size() != b.files.size()) return false;
  for (size_t i = 0; i < a.files.size(); ++i) {
    if (a.files[i].path != b.files[i].path || a.files[i].sha256 != b.files[i].sha256) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstalledState read;
  try {
    read = mirel::launcher::parseInstalledState(mirel::fuzz::asText(data, size));
  } catch (const std::exception&) {
    return 0;  // the run stops with the reader's text
  }
  std::string written = mirel::launcher::serializeInstalledState(read);
  InstalledState again;
  try {
    again = mirel::launcher::parseInstalledState(written);
  } catch (const std::exception& failure) {
    mirel::fuzz::failCheck("written record reads back", failure.what(), __FILE__, __LINE__);
  }
  FUZZ_CHECK(sameRecord(read, again), written);
  FUZZ_CHECK(again.protocolVersion == 1, written);
  FUZZ_CHECK(mirel::launcher::serializeInstalledState(again) == written, written);
  return 0;
}
