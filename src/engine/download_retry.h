// Retrying object downloads that failed for a reason that may pass: a transport failure, a
// body cut short, or status 5xx or 429. Every other failure (other statuses, a certificate
// problem, a hash mismatch, a file-system error, a cancel, anything that is not a
// platform::Failure) ends the attempt series at once. The decision looks at the failure's
// code only.
//
// Runs on the update run's workers. The pauses between attempts grow (1×, 2×, 4× the first)
// and are waited on the run's RunControl, so they answer to cancel and pause (and a fake
// clock). Each attempt resumes the partial file the previous one left, since the download
// continues whatever is staged.
//
//   net::RunControl control;
//   RetryPolicy policy;  // three more attempts, pauses from a second on
//   retryTransient([] { /* downloadFile(request, control, onBytes) */ }, policy, control);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "net/run_control.h"
#include "platform/failure.h"

namespace mirel::engine {

// True for the failures worth another attempt (see above).
bool isTransientFailure(platform::FailureCode code, int64_t detail);

struct RetryPolicy {
  int32_t retries = 3;  // attempts after the first
  std::chrono::milliseconds firstPause{1000};
  // Decides per failure code and detail; empty = isTransientFailure.
  std::function<bool(platform::FailureCode, int64_t)> isTransient;
};

// Calls attempt() until it returns, throws a failure that is not transient, or has failed
// 1 + retries times; the last failure is rethrown unchanged. One exception: when an attempt
// after a body cut short meets status 416 (its range starts where the server's object
// already ends), the cut-short failure is rethrown, since that is what went wrong. Between
// attempts it waits control.waitFor(pause of that round): a cancel ends the wait with
// Failure(Cancelled, "download cancelled"), a pause is waited out at the run's waiting point.
void retryTransient(const std::function<void()>& attempt, const RetryPolicy& policy,
                    net::RunControl& control);

}  // namespace mirel::engine
