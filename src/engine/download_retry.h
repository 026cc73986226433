// Retrying object downloads that failed for a reason that may pass: a transport failure, a
// body cut short, or status 5xx or 429. Every other failure (other 4xx, a hash mismatch, a
// file-system error, a cancel) ends the attempt series at once.
//
// Runs on the update run's workers. The pauses between attempts grow (1×, 2×, 4× the first)
// and keep answering to cancel and pause. Each attempt resumes the partial file the previous
// one left, since the download continues whatever is staged.
//
//   retryTransient([&] { fetchJob(job); }, policy, cancelFlag, [&] { runner.waitWhilePaused(); });
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace mirel::launcher {

// True for the texts of failures worth another attempt (see above).
bool isTransientDownloadFailure(std::string_view text);

struct RetryPolicy {
  int32_t retries = 3;                   // attempts after the first
  std::chrono::milliseconds firstPause{1000};
  // Decides per failure text; empty = isTransientDownloadFailure.
  std::function<bool(std::string_view)> isTransient;
};

// Calls attempt() until it returns, throws a failure that is not transient, or has failed
// 1 + retries times; the last failure is rethrown unchanged. Between attempts it waits for the
// pause of that round: a cancel ends the wait with "download cancelled", and while the pause
// flag is set it calls waitWhilePaused (which reports the pause).
void retryTransient(const std::function<void()>& attempt, const RetryPolicy& policy,
                    const std::atomic<bool>& cancelFlag, const std::atomic<bool>& pauseFlag,
                    const std::function<void()>& waitWhilePaused);

}  // namespace mirel::launcher
