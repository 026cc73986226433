#include "engine/download_retry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace mirel::launcher {
namespace {

TEST(DownloadRetry, TransientFailuresAreTheOnesThatMayPass) {
  const struct {
    const char* why;
    const char* text;
    bool transient;
  } rows[] = {
      {"server error", "HTTP status 500 for http://127.0.0.1/objects/ab", true},
      {"service unavailable", "HTTP status 503 for http://127.0.0.1/objects/ab", true},
      {"too many requests", "HTTP status 429 for http://127.0.0.1/objects/ab", true},
      {"not found fails at once", "HTTP status 404 for http://127.0.0.1/objects/ab", false},
      {"forbidden fails at once", "HTTP status 403 for http://127.0.0.1/objects/ab", false},
      {"range not satisfiable fails at once", "HTTP status 416 for http://h/o", false},
      {"a redirect status is final", "HTTP status 302 for http://h/o", false},
      {"timeout", "Zeitüberschreitung", true},
      {"connection refused", "Verbindung fehlgeschlagen", true},
      {"malformed reply", "Ungültige Serverantwort", true},
      {"other transport code", "Netzwerkfehler 56", true},
      {"transport failure without a text", "HTTP failed for http://h/o", true},
      {"body cut short", "incomplete download for http://h/o", true},
      {"certificate problems do not pass by waiting", "TLS/Zertifikatsprüfung fehlgeschlagen", false},
      {"hash mismatch fails at once", "object hash mismatch for a.bin (got 00)", false},
      {"cancel", "download cancelled", false},
      {"disk", "cannot write /x/update-staging/a.bin", false},
      {"status text with a longer number is not a 5xx", "HTTP status 5000 for http://h/o", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(isTransientDownloadFailure(row.text), row.transient);
  }
}

struct Flags {
  std::atomic<bool> cancel{false};
  std::atomic<bool> pause{false};
};

RetryPolicy fastPolicy(int32_t retries = 3) {
  RetryPolicy policy;
  policy.retries = retries;
  policy.firstPause = std::chrono::milliseconds(1);
  return policy;
}

TEST(DownloadRetry, TriesUpToThreeMoreTimesThenRethrowsTheLastFailure) {
  Flags flags;
  int attempts = 0;
  try {
    retryTransient([&] { throw std::runtime_error("HTTP status 50" + std::to_string(++attempts) + " for u"); },
                   fastPolicy(), flags.cancel, flags.pause, {});
    FAIL() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "HTTP status 504 for u");
  }
  EXPECT_EQ(attempts, 4);
}

TEST(DownloadRetry, StopsAsSoonAsAnAttemptSucceeds) {
  Flags flags;
  int attempts = 0;
  retryTransient([&] { if (++attempts < 3) throw std::runtime_error("Zeitüberschreitung"); },
                 fastPolicy(), flags.cancel, flags.pause, {});
  EXPECT_EQ(attempts, 3);
}

TEST(DownloadRetry, FinalFailureIsNotRetried) {
  Flags flags;
  int attempts = 0;
  EXPECT_THROW(retryTransient([&] { ++attempts; throw std::runtime_error("HTTP status 404 for u"); },
                              fastPolicy(), flags.cancel, flags.pause, {}),
               std::runtime_error);
  EXPECT_EQ(attempts, 1);
}

TEST(DownloadRetry, PausesGrowBetweenAttempts) {
  Flags flags;
  RetryPolicy policy = fastPolicy(2);
  policy.firstPause = std::chrono::milliseconds(40);
  std::vector<std::chrono::steady_clock::time_point> times;
  EXPECT_THROW(retryTransient([&] {
                 times.push_back(std::chrono::steady_clock::now());
                 throw std::runtime_error("HTTP status 503 for u");
               }, policy, flags.cancel, flags.pause, {}),
               std::runtime_error);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(40));
  EXPECT_GE(times[2] - times[1], std::chrono::milliseconds(80));
}

TEST(DownloadRetry, CancelEndsThePauseWithDownloadCancelled) {
  Flags flags;
  RetryPolicy policy = fastPolicy();
  policy.firstPause = std::chrono::seconds(30);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flags.cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    retryTransient([] { throw std::runtime_error("HTTP status 503 for u"); }, policy, flags.cancel,
                   flags.pause, {});
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "download cancelled");
  }
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(DownloadRetry, TransientFailureAfterACancelEndsAsCancelled) {
  Flags flags;
  int attempts = 0;
  try {
    retryTransient([&] {
      ++attempts;
      flags.cancel = true;  // the user cancels while the connection breaks
      throw std::runtime_error("Netzwerkfehler 18");
    }, fastPolicy(), flags.cancel, flags.pause, {});
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "download cancelled");
  }
  EXPECT_EQ(attempts, 1);
}

TEST(DownloadRetry, PauseDuringTheWaitGoesThroughTheRunsWaitingPoint) {
  Flags flags;
  flags.pause = true;
  int waits = 0;
  int attempts = 0;
  retryTransient([&] { if (++attempts == 1) throw std::runtime_error("HTTP status 503 for u"); },
                 fastPolicy(), flags.cancel, flags.pause, [&] {
                   ++waits;
                   flags.pause = false;  // the user resumes
                 });
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(attempts, 2);
}

TEST(DownloadRetry, PolicyCanOverrideTheClassification) {
  Flags flags;
  RetryPolicy policy = fastPolicy();
  policy.isTransient = [](std::string_view) { return false; };
  int attempts = 0;
  EXPECT_THROW(retryTransient([&] { ++attempts; throw std::runtime_error("incomplete download for u"); },
                              policy, flags.cancel, flags.pause, {}),
               std::runtime_error);
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace mirel::launcher
