#include "engine/download_retry.h"

#include <exception>

namespace mirel::engine {

using platform::Failure;
using platform::FailureCode;

bool isTransientFailure(FailureCode code, int64_t detail) {
  switch (code) {
    case FailureCode::Transport:
    case FailureCode::IncompleteBody: return true;
    case FailureCode::HttpStatus: return detail == 429 || (detail >= 500 && detail <= 599);
    default: return false;
  }
}

void retryTransient(const std::function<void()>& attempt, const RetryPolicy& policy,
                    net::RunControl& control) {
  auto pause = policy.firstPause;
  std::exception_ptr cutShort;  // the previous attempt's failure when its body was cut short
  for (int32_t failures = 0;; ++failures) {
    try {
      attempt();
      return;
    } catch (const Failure& failure) {
      if (cutShort && failure.code() == FailureCode::HttpStatus && failure.detail() == 416) {
        std::rethrow_exception(cutShort);
      }
      const bool transient = policy.isTransient
                                 ? policy.isTransient(failure.code(), failure.detail())
                                 : isTransientFailure(failure.code(), failure.detail());
      if (!transient || failures >= policy.retries) throw;
      cutShort = failure.code() == FailureCode::IncompleteBody ? std::current_exception() : nullptr;
    }
    // A cancel that arrived meanwhile ends the series as a cancel, not as the failure that
    // would otherwise have been retried.
    control.waitFor(pause);
    pause *= 2;
  }
}

}  // namespace mirel::engine
