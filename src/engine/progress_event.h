// One progress report of an update run, and its kind: made by the update engine (the
// downloads below it report bytes only), read by the updater's output lines and the
// launcher's "progress" events.
//
// ProgressCallback runs on the run's thread and on its workers; download progress may arrive
// concurrently with other events (see update_runner.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/download.h"

namespace mirel::engine {

// The numbers are part of the launcher's page protocol: never renumber. A reader that meets
// a value it does not know treats it as Download.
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
  ProgressKind kind = ProgressKind::Manifest;
  std::string file;
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
  std::string message;
};

using ProgressCallback = std::function<void(const ProgressEvent&)>;

// The Download event for `bytesDone` bytes of `request` in its file: file = the destination
// (UTF-8), total = the expected size (or bytesDone when it is unknown), message = the URL.
ProgressEvent downloadProgressEvent(const net::DownloadRequest& request, uint64_t bytesDone);

}  // namespace mirel::engine
