// Fetching one URL into one file: resume by Range, restart when the server ignores the
// range, shared pause/cancel, a bandwidth limit shared by all downloads of a run, a size
// check and a progress event per piece written.
//
// Every failure is an exception (std::runtime_error) whose text names the URL or the file;
// a failed or cancelled download leaves its partial file for the next attempt.
// Downloads run on the update run's workers, all sharing one DownloadControl.
//
//   DownloadControl control;
//   control.cancelFlag = &cancel;
//   downloadFile({.url = url, .destination = path, .expectedSize = size}, control);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "net/progress_event.h"

namespace mirel::launcher {

struct DownloadRequest {
  std::string url;
  std::filesystem::path destination;
  uint64_t expectedSize = 0;  // 0 = unknown, any length accepted
  bool allowResume = true;
  // 0 = none. Otherwise the file may not grow beyond this many bytes: a server that sends
  // more fails the download with "download too large for <url>", the bytes up to the limit
  // kept like any partial file. For files whose size nobody announced (theme pictures).
  uint64_t sizeLimit = 0;
};

// Token bucket: the rate is also the capacity. All downloads of a run draw from one bucket,
// so the rate limits their sum. The clock and the sleep come in from outside for tests.
class BandwidthLimiter {
 public:
  using Clock = std::function<int64_t()>;                  // steady time in nanoseconds
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  explicit BandwidthLimiter(uint64_t bytesPerSecond, Clock clock = {}, Sleep sleep = {});

  uint64_t bytesPerSecond() const { return bytesPerSecond_; }

  // Blocks until `bytes` may be written. A piece larger than the bucket is admitted in
  // parts of at most bytesPerSecond, so the rate still holds. Returns at once when the
  // rate is 0. Thread-safe.
  void take(uint64_t bytes);

 private:
  bool tryTake(uint64_t bytes);

  const uint64_t bytesPerSecond_;
  Clock clock_;
  Sleep sleep_;
  std::mutex mutex_;
  uint64_t tokens_;     // guarded by mutex_
  int64_t lastRefill_;  // guarded by mutex_
};

struct DownloadControl {
  std::atomic<bool>* cancelFlag = nullptr;
  std::atomic<bool>* pauseFlag = nullptr;
  BandwidthLimiter* limiter = nullptr;
  ProgressCallback onProgress;  // called on the downloading thread, may run concurrently

  // Throws "download cancelled" when cancelled; waits in 20 ms steps while paused,
  // throwing as soon as a cancel arrives.
  void waitWhilePaused() const;
};

// Entry used by every caller.
void downloadFile(const DownloadRequest& request, DownloadControl& control);

// `restart`: ignore any partial file and start from byte 0 (only passed by itself).
void downloadFileImpl(const DownloadRequest& request, DownloadControl& control, bool restart);

}  // namespace mirel::launcher
