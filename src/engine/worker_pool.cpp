#include "engine/worker_pool.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_guard.h"

namespace mirel::engine {
namespace {

struct JobQueue {
  platform::Mutex mutex;
  size_t next MIREL_GUARDED_BY(mutex) = 0;
  bool stop MIREL_GUARDED_BY(mutex) = false;
  std::optional<platform::GuardOutcome> failure MIREL_GUARDED_BY(mutex);  // the first one wins

  // The next job index, or nothing when the queue is drained or stopped.
  std::optional<size_t> take(size_t count) {
    platform::MutexLock lock(mutex);
    if (failure || stop || next >= count) return std::nullopt;
    return next++;
  }

  void fail(platform::GuardOutcome outcome) {
    platform::MutexLock lock(mutex);
    if (!failure) failure = std::move(outcome);
    stop = true;
  }
};

}  // namespace

size_t workerCount(size_t jobs, int32_t parallel) {
  if (parallel < 2) return 1;
  return std::max<size_t>(1, std::min(jobs, static_cast<size_t>(parallel)));
}

std::optional<platform::Failure> runWorkerPool(size_t jobCount, int32_t parallel,
                                               const std::function<void(size_t, size_t)>& step) {
  JobQueue queue;
  auto body = [&](size_t worker) {
    platform::GuardOutcome outcome = platform::runGuarded([&] {
      while (auto job = queue.take(jobCount)) step(worker, *job);
    });
    if (outcome.failed) queue.fail(std::move(outcome));
  };

  const size_t count = workerCount(jobCount, parallel);
  std::vector<std::thread> threads;
  threads.reserve(count);
  platform::GuardOutcome started = platform::runGuarded([&] {
    for (size_t worker = 0; worker < count; ++worker) threads.emplace_back(body, worker);
  });
  // A thread that could not be created must not leave the queue running without a report.
  if (started.failed) queue.fail(std::move(started));
  for (std::thread& thread : threads) thread.join();
  platform::MutexLock lock(queue.mutex);
  if (!queue.failure) return std::nullopt;
  return queue.failure->failure();
}

}  // namespace mirel::engine
