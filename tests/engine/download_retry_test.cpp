/*
 * Checks when retryTransient runs a failed attempt again, how long it waits in between and which
 * failure it finally throws. A table tests isTransientFailure alone by code and detail; the other
 * tests pass in attempts that throw a failure chosen by attempt number. The fixture's fake clock
 * is shared by the run control, the attempts and the hooks, so elapsed times compare exactly. No
 * test starts a thread: a cancel, pause or resume comes from inside an attempt, a sleep hook or a
 * pause report, or is set beforehand, so hooks must be in place before retryTransient is called.
 */
#include "engine/download_retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "support/fake_clock.h"

namespace mirel::engine {
namespace {

using namespace std::chrono_literals;
using platform::Failure;
using platform::FailureCode;
using test::FakeClock;

// Each failure kind, as the transport, the download and the fetch step make it, and whether
// another attempt may help.
TEST(DownloadRetry, TransientFailuresAreTheOnesThatMayPass) {
  // The code is weighed before the detail: detail 28 is transient under Transport but final under
  // FileSystem. For HttpStatus the detail decides, and the range needs its upper bound, since 599
  // passes and 5000 must not.
  const struct {
    const char* why;
    FailureCode code;
    int64_t detail;
    bool transient;
  } rows[] = {
      {"server error", FailureCode::HttpStatus, 500, true},
      {"service unavailable", FailureCode::HttpStatus, 503, true},
      {"last 5xx", FailureCode::HttpStatus, 599, true},
      {"too many requests", FailureCode::HttpStatus, 429, true},
      {"not found fails at once", FailureCode::HttpStatus, 404, false},
      {"forbidden fails at once", FailureCode::HttpStatus, 403, false},
      {"range not satisfiable fails at once", FailureCode::HttpStatus, 416, false},
      {"a redirect status is final", FailureCode::HttpStatus, 302, false},
      {"a status beyond 5xx is not a 5xx", FailureCode::HttpStatus, 5000, false},
      {"timeout", FailureCode::Transport, 28, true},
      {"connection refused", FailureCode::Transport, 7, true},
      {"malformed reply", FailureCode::Transport, 8, true},
      {"other transport code", FailureCode::Transport, 56, true},
      {"transport failure without a code (status unreadable)", FailureCode::Transport, 0, true},
      {"body cut short", FailureCode::IncompleteBody, 0, true},
      {"certificate problems do not pass by waiting", FailureCode::Certificate, 60, false},
      {"certificate rejected by the project CA check", FailureCode::Certificate, 0, false},
      {"hash mismatch fails at once", FailureCode::HashMismatch, 0, false},
      {"cancel", FailureCode::Cancelled, 0, false},
      {"disk", FailureCode::FileSystem, 28, false},
      {"URL refused", FailureCode::PolicyRefused, 0, false},
      {"a reply larger than accepted stays so", FailureCode::ReplyTooLarge, 63, false},
      {"anything not made by this system", FailureCode::Internal, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(isTransientFailure(row.code, row.detail), row.transient);
  }
}

// A run control on a fake clock, so that the pauses between attempts take no real time.
class Retry : public ::testing::Test {
 protected:
  // The retries do not include the first attempt, so the default of 3 allows four attempts in all.
  static RetryPolicy policy(int32_t retries = 3, std::chrono::milliseconds firstPause = 1000ms) {
    RetryPolicy policy;
    policy.retries = retries;
    policy.firstPause = firstPause;
    return policy;
  }

  // The status goes in twice: as text for the message checks and as the detail, the number the
  // classification reads.
  static Failure status(int32_t code) {
    return Failure(FailureCode::HttpStatus, "HTTP status " + std::to_string(code) + " for u", code);
  }

  // The failure retryTransient ended with.
  Failure outcome(const std::function<void()>& attempt, const RetryPolicy& used) {
    // Catches only Failure, so an exception of another type passes through and fails the test
    // instead of being mistaken for an outcome.
    try {
      retryTransient(attempt, used, control_);
    } catch (const Failure& failure) {
      return failure;
    }
    // Reached when the attempt succeeded; the code None keeps that apart from the failures the
    // tests throw.
    return Failure(FailureCode::None, "no failure");
  }

  // Must stay declared before control_, because members are initialised in declaration order and
  // control_ is built from this clock.
  FakeClock clock_;
  net::RunControl control_{0, clock_};
};

TEST_F(Retry, TriesUpToThreeMoreTimesThenRethrowsTheLastFailure) {
  int attempts = 0;
  // The counter rises before each throw, so the attempts throw 501, 502, 503 and 504. The
  // different numbers show that the last failure comes out, not the first.
  const Failure last = outcome([&] { throw status(500 + ++attempts); }, policy());
  EXPECT_STREQ(last.what(), "HTTP status 504 for u");
  EXPECT_EQ(last.code(), FailureCode::HttpStatus);
  EXPECT_EQ(last.detail(), 504);
  EXPECT_EQ(attempts, 4);
}

TEST_F(Retry, StopsAsSoonAsAnAttemptSucceeds) {
  int attempts = 0;
  retryTransient(
      [&] {
        // Attempts 1 and 2 throw and the third returns, which leaves one permitted retry unused.
        if (++attempts < 3) throw Failure(FailureCode::Transport, "Zeitüberschreitung", 28);
      },
      policy(), control_);
  EXPECT_EQ(attempts, 3);
}

TEST_F(Retry, FinalFailureIsNotRetried) {
  int attempts = 0;
  EXPECT_EQ(outcome(
                [&] {
                  ++attempts;
                  throw status(404);
                },
                policy())
                .detail(),
            404);
  EXPECT_EQ(attempts, 1);
}

TEST_F(Retry, ExceptionsOfOtherTypesAreNotRetried) {
  int attempts = 0;
  EXPECT_THROW(retryTransient(
                   [&] {
                     ++attempts;
                     // Same text as status(503), which would be retried as a Failure; only the
                     // type differs.
                     throw std::runtime_error("HTTP status 503 for u");
                   },
                   policy(), control_),
               std::runtime_error);
  EXPECT_EQ(attempts, 1) << "the text does not decide";
}

TEST_F(Retry, PausesGrowBetweenAttempts) {
  std::vector<FakeClock::TimePoint> times;
  outcome(
      [&] {
        times.push_back(clock_.now());
        throw status(503);
      },
      policy(2, 40ms));
  ASSERT_EQ(times.size(), 3u);
  // The pause doubles: with a first pause of 40 ms the attempts start at 0, 40 and 120 ms.
  EXPECT_EQ(times[1] - times[0], 40ms);
  EXPECT_EQ(times[2] - times[1], 80ms);
  // A pause is slept in short steps, with the cancel looked at in between, so a long pause cannot
  // hold up a cancel.
  for (FakeClock::Duration step : clock_.sleeps()) EXPECT_LE(step, 20ms) << "cancel is seen soon";
}

TEST_F(Retry, CancelDuringThePauseEndsItWithDownloadCancelled) {
  int attempts = 0;
  clock_.onSleep([&](FakeClock::Duration) {
    // Compares with >= because the steps need not land exactly on 50 ms.
    if (clock_.elapsed() >= 50ms) control_.cancel();  // the user cancels 50 ms into 30 s
  });
  const Failure ended = outcome(
      [&] {
        ++attempts;
        throw status(503);
      },
      policy(3, 30s));
  EXPECT_STREQ(ended.what(), "download cancelled");
  EXPECT_EQ(ended.code(), FailureCode::Cancelled);
  EXPECT_EQ(attempts, 1);
  EXPECT_LE(clock_.elapsed(), 80ms) << "one step after the cancel at most";
}

TEST_F(Retry, TransientFailureAfterACancelEndsAsCancelled) {
  int attempts = 0;
  const Failure ended = outcome(
      [&] {
        ++attempts;
        control_.cancel();  // the user cancels while the connection breaks
        throw Failure(FailureCode::Transport, "Netzwerkfehler 18", 18);
      },
      policy());
  EXPECT_STREQ(ended.what(), "download cancelled");
  EXPECT_EQ(ended.code(), FailureCode::Cancelled);
  EXPECT_EQ(attempts, 1);
  // No sleep at all: the cancel is noticed before the pause begins, although a Transport failure
  // would otherwise earn a retry.
  EXPECT_TRUE(clock_.sleeps().empty());
}

// A pause that arrives during the pause between attempts is waited out at the run's waiting
// point: reported every 50 ms, and the time paused counts towards the pause between attempts.
TEST_F(Retry, PauseDuringThePauseGoesThroughTheRunsWaitingPoint) {
  std::vector<FakeClock::TimePoint> reports;
  control_.setPauseReport([&] {
    reports.push_back(clock_.now());
    // Resuming from inside the report is what ends the wait; without it the run would stay paused.
    if (reports.size() == 3) control_.resume();  // the user resumes after the third report
  });
  clock_.onSleep([&](FakeClock::Duration) {
    // The empty check limits the pause to one. The equality relies on the sleep steps landing
    // exactly on 100 ms.
    if (clock_.elapsed() == 100ms && reports.empty()) control_.pause();
  });
  int attempts = 0;
  std::vector<FakeClock::TimePoint> times;
  retryTransient(
      [&] {
        times.push_back(clock_.now());
        if (++attempts == 1) throw status(503);
      },
      policy(3, 1000ms), control_);
  EXPECT_EQ(attempts, 2);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1] - reports[0], 50ms);
  EXPECT_EQ(reports[2] - reports[1], 50ms);
  ASSERT_EQ(times.size(), 2u);
  // The three reports span 100 ms, so if paused time were added on top, the second attempt would
  // start at 1100 ms or later.
  EXPECT_EQ(times[1] - times[0], 1000ms) << "the pause counts towards the second's wait";
}

TEST_F(Retry, CancelWhilePausedBetweenAttemptsEndsCancelled) {
  // Paused before the first attempt, which still runs: the waiting point is reached only between
  // attempts, hence one attempt and not none.
  control_.pause();
  int reports = 0;
  control_.setPauseReport([&] {
    if (++reports == 2) control_.cancel();
  });
  int attempts = 0;
  const Failure ended = outcome(
      [&] {
        ++attempts;
        throw status(502);
      },
      policy());
  EXPECT_EQ(ended.code(), FailureCode::Cancelled);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(reports, 2);
}

// The object on the server is shorter than the size expected: the first attempt ends with
// the body cut short, the resume asks for a range at the object's end and gets 416. The
// failure is the incomplete download, and trying again would not change it.
TEST_F(Retry, RangeNotSatisfiableAfterACutShortBodyReportsTheCutShortBody) {
  int attempts = 0;
  const Failure ended = outcome(
      [&] {
        if (++attempts == 1)
          throw Failure(FailureCode::IncompleteBody, "incomplete download for u");
        // 416 is final, so the retries stop here, but the failure remembered from attempt 1 is
        // thrown in its place.
        throw status(416);
      },
      policy());
  EXPECT_STREQ(ended.what(), "incomplete download for u");
  EXPECT_EQ(ended.code(), FailureCode::IncompleteBody);
  EXPECT_EQ(attempts, 2);
}

TEST_F(Retry, RangeNotSatisfiableOtherwiseStaysWhatItIs) {
  const struct {
    const char* why;
    FailureCode before;
  } rows[] = {
      {"first attempt", FailureCode::None},
      {"after a transport failure", FailureCode::Transport},
      {"after a server error", FailureCode::HttpStatus},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    int attempts = 0;
    const Failure ended = outcome(
        [&] {
          if (++attempts == 1 && row.before == FailureCode::Transport) {
            throw Failure(FailureCode::Transport, "Verbindung fehlgeschlagen", 7);
          }
          if (attempts == 1 && row.before == FailureCode::HttpStatus) throw status(503);
          throw status(416);
        },
        policy());
    EXPECT_STREQ(ended.what(), "HTTP status 416 for u");
    // With None the very first attempt gets the 416 and ends the run; the other rows spend one
    // attempt on a transient failure first.
    EXPECT_EQ(attempts, row.before == FailureCode::None ? 1 : 2);
  }
}

TEST_F(Retry, PolicyCanOverrideTheClassification) {
  RetryPolicy never = policy();
  // Replaces the default classification, under which IncompleteBody is transient and would be
  // tried four times.
  never.isTransient = [](FailureCode, int64_t) { return false; };
  int attempts = 0;
  EXPECT_EQ(outcome(
                [&] {
                  ++attempts;
                  throw Failure(FailureCode::IncompleteBody, "incomplete download for u");
                },
                never)
                .code(),
            FailureCode::IncompleteBody);
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace mirel::engine
