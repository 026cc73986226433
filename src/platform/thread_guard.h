// The one guard around every thread body, worker loop and dispatched task: runs the body and
// turns anything it throws into a failure, so no exception ever leaves a thread.
//
//   std::thread worker([&] {
//     GuardOutcome outcome = mirel::platform::runGuarded([&] { work(); });
//     if (outcome.failed) report(outcome.text);
//   });
#pragma once

#include <exception>
#include <string>

namespace mirel::platform {

struct GuardOutcome {
  bool failed = false;
  std::string text;  // what the body threw; "unknown failure" for a non-standard exception
};

// Runs `body` and reports whether and what it threw. Never throws; if even the failure text
// cannot be copied, the outcome still says failed (with an empty text).
template <typename Body>
GuardOutcome runGuarded(Body&& body) noexcept {
  GuardOutcome outcome;
  try {
    body();
  } catch (const std::exception& error) {
    outcome.failed = true;
    try {
      outcome.text = error.what();
    } catch (...) {
    }
  } catch (...) {
    outcome.failed = true;
    try {
      outcome.text = "unknown failure";
    } catch (...) {
    }
  }
  return outcome;
}

}  // namespace mirel::platform
