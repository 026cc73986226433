// The one guard around every thread body, worker loop and dispatched task: runs the body and
// turns anything it throws into a failure, so no exception ever leaves a thread. The failure's
// code crosses the boundary with its text, so the other side decides on the code.
//
//   auto work = [] { throw Failure(FailureCode::Internal, "no more room"); };
//   GuardOutcome outcome = runGuarded(work);  // in a thread's body: nothing leaves it
//   if (outcome.failed) throw outcome.failure();  // on the other side, the same code and text
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/failure.h"

namespace mirel::platform {

struct GuardOutcome {
  bool failed = false;
  // A Failure's own code and detail; FileSystem (with the error number) for a
  // std::filesystem::filesystem_error; Internal for anything else.
  FailureCode code = FailureCode::None;
  int64_t detail = 0;
  std::string text;  // what the body threw; "unknown failure" for a non-standard exception

  // The outcome as the exception it came from (code, detail and text). Only when failed.
  Failure failure() const { return Failure(code, text, detail); }
};

// Runs `body` and reports whether and what it threw. Never throws; if even the failure text
// cannot be copied, the outcome still says failed (with an empty text).
template <typename Body>
GuardOutcome runGuarded(Body&& body) noexcept {
  GuardOutcome outcome;
  auto keepText = [&outcome](const char* text) {
    try {
      outcome.text = text;
    } catch (...) {
    }
  };
  try {
    body();
  } catch (const Failure& failure) {
    outcome.failed = true;
    outcome.code = failure.code();
    outcome.detail = failure.detail();
    keepText(failure.what());
  } catch (const std::filesystem::filesystem_error& error) {
    outcome.failed = true;
    outcome.code = FailureCode::FileSystem;
    outcome.detail = error.code().value();
    keepText(error.what());
  } catch (const std::exception& error) {
    outcome.failed = true;
    outcome.code = FailureCode::Internal;
    keepText(error.what());
  } catch (...) {
    outcome.failed = true;
    outcome.code = FailureCode::Internal;
    keepText("unknown failure");
  }
  return outcome;
}

}  // namespace mirel::platform
