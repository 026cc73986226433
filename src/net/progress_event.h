// One progress report of an update run, shared by the downloads, the update engine, the
// updater's output and the launcher's events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mirel::launcher {

enum class ProgressKind : int32_t {
  Manifest = 0,
  Download = 1,
  Verify = 2,
  Stage = 3,
  Apply = 4,
  SelfUpdate = 5,
  Done = 6,
  Error = 7,
  Cancelled = 8,
  Paused = 9,
};

struct ProgressEvent {
  int32_t kind = 0;  // a ProgressKind
  std::string file;
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
  std::string message;
};

using ProgressCallback = std::function<void(const ProgressEvent&)>;

}  // namespace mirel::launcher
