/*
 * Runs small job functions through runWorkerPool and inspects the failure it returns, which tests
 * false when no job threw. The jobs run on several threads at once, so they report through atomics
 * or under a mutex, and the tests read those results after the call returns. Where a test depends
 * on timing, the jobs spin on a shared atomic until the needed overlap exists. A pool with too few
 * workers would therefore hang such a test instead of failing it.
 */
#include "engine/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/failure.h"

namespace mirel::engine {
namespace {

using platform::Failure;
using platform::FailureCode;

// The sign of parallel has to be handled before it is compared with the unsigned job count: -7
// converted to size_t is huge, so the minimum with 3 jobs would be 3 instead of 1.
TEST(WorkerPool, CountIsTheSmallerOfJobsAndParallelAndAtLeastOne) {
  const struct {
    const char* why;
    size_t jobs;
    int32_t parallel;
    size_t expected;
  } rows[] = {
      {"more workers wanted than jobs", 3, 16, 3},
      {"fewer workers wanted than jobs", 10, 4, 4},
      {"parallel 0 still gives one worker", 3, 0, 1},
      {"negative parallel gives one worker", 3, -7, 1},
      {"one worker wanted", 5, 1, 1},
      {"no jobs gives one worker", 0, 4, 1},
      {"largest parallel value", 2, INT32_MAX, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(workerCount(row.jobs, row.parallel), row.expected);
  }
}

TEST(WorkerPool, EveryJobRunsOnceAndTheStartedThreadsMatchTheCount) {
  std::mutex mutex;
  std::vector<int> seen(50, 0);
  std::set<std::thread::id> threads;
  std::set<size_t> workers;
  std::atomic<int> firstJobs{0};
  auto failure = runWorkerPool(seen.size(), 4, [&](size_t worker, size_t job) {
    // The first four jobs wait for each other, so they must be on four different workers.
    if (job < 4) {
      ++firstJobs;
      while (firstJobs.load() < 4) std::this_thread::yield();
    }
    // Taken only after the wait above; a job spinning with the mutex held would block the others.
    // The vector and both sets need it because workers write to them concurrently.
    std::lock_guard lock(mutex);
    ++seen[job];
    threads.insert(std::this_thread::get_id());
    workers.insert(worker);
  });
  EXPECT_FALSE(failure);
  EXPECT_EQ(seen, std::vector<int>(50, 1));
  // Jobs 0 to 3 overlap, which forces at least four threads; the other 46 jobs would expose any
  // extra one.
  EXPECT_EQ(threads.size(), 4u);
  EXPECT_EQ(workers, (std::set<size_t>{0, 1, 2, 3}));
}

TEST(WorkerPool, FirstFailureStopsNewJobsButRunningOnesFinish) {
  std::atomic<int> finished{0};
  std::atomic<bool> slowStarted{false};
  auto failure = runWorkerPool(100, 2, [&](size_t, size_t job) {
    if (job == 0) {
      slowStarted = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ++finished;  // the job another worker failed beside still completes
      return;
    }
    while (!slowStarted) std::this_thread::yield();
    // Thrown only once job 0 is running, otherwise the failure could stop the pool before job 0
    // was handed out.
    throw Failure(FailureCode::HashMismatch, "object hash mismatch for b.bin (got 00)");
  });
  ASSERT_TRUE(failure);
  EXPECT_STREQ(failure->what(), "object hash mismatch for b.bin (got 00)");
  EXPECT_EQ(failure->code(), FailureCode::HashMismatch);
  // Job 0 sleeps 100 ms past the failure, so a count of 1 here shows that the call waited for it.
  EXPECT_EQ(finished.load(), 1);
}

TEST(WorkerPool, OnlyTheFirstOfSeveralFailuresIsKept) {
  std::atomic<int> taken{0};
  auto failure = runWorkerPool(2, 2, [&](size_t, size_t job) {
    // Both jobs are taken before either fails; the second fails later.
    ++taken;
    while (taken.load() < 2) std::this_thread::yield();
    // The delay makes job 0 throw first, although both jobs leave the wait at about the same time.
    if (job == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    throw std::runtime_error(job == 0 ? "first" : "second");
  });
  ASSERT_TRUE(failure);
  EXPECT_STREQ(failure->what(), "first");
  EXPECT_EQ(taken.load(), 2);
}

TEST(WorkerPool, NonStandardExceptionIsCaughtAtTheThreadBoundary) {
  // An int does not derive from std::exception, so only a catch-all handler stops it; escaping a
  // std::thread it would end the process through std::terminate.
  auto failure = runWorkerPool(1, 1, [](size_t, size_t) { throw 42; });
  ASSERT_TRUE(failure);
  EXPECT_STREQ(failure->what(), "unknown failure");
  EXPECT_EQ(failure->code(), FailureCode::Internal);
}

// The run decides on the code of a worker's failure (a cancel, a hash mismatch), so the code
// and its detail must survive the thread boundary along with the text.
TEST(WorkerPool, TheFailuresCodeAndDetailCrossTheThreadBoundary) {
  const struct {
    const char* why;
    std::function<void()> fail;
    FailureCode code;
    // 503 is passed in by the thrower, a Failure built without a detail reports 0, and a
    // file-system error carries its errno value.
    int64_t detail;
    // Null leaves the text unchecked, as the wording of filesystem_error differs between standard
    // libraries.
    const char* text;
  } rows[] = {
      {"a failure of this system keeps its code",
       [] { throw Failure(FailureCode::HttpStatus, "HTTP status 503 for u", 503); },
       FailureCode::HttpStatus, 503, "HTTP status 503 for u"},
      {"a cancel stays a cancel",
       [] { throw Failure(FailureCode::Cancelled, "download cancelled"); }, FailureCode::Cancelled,
       0, "download cancelled"},
      {"a file-system error of the standard library",
       [] {
         throw std::filesystem::filesystem_error(
             "remove", std::make_error_code(std::errc::permission_denied));
       },
       FailureCode::FileSystem, EACCES, nullptr},
      {"any other exception", [] { throw std::runtime_error("type must be number"); },
       FailureCode::Internal, 0, "type must be number"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto failure = runWorkerPool(3, 2, [&](size_t, size_t job) {
      if (job == 1) row.fail();
    });
    // Guards the dereferences below; when it fails it leaves the whole test, so later rows do not
    // run.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), row.code);
    EXPECT_EQ(failure->detail(), row.detail);
    if (row.text) {
      EXPECT_STREQ(failure->what(), row.text);
    }
  }
}

}  // namespace
}  // namespace mirel::engine
