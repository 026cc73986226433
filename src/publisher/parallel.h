// Runs one function over the indexes 0..count-1 on a few owned threads.
//
// The calling thread waits until every worker has been joined. The first exception thrown by
// any call is rethrown to the caller after the join; the remaining indexes are then skipped.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirel::publisher {

// Number of workers for `threads` (0 = one per processor, at most 8).
inline unsigned workerCount(unsigned threads) {
  if (threads != 0) return threads;
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

inline void forEachParallel(size_t count, unsigned threads,
                            const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr firstError;
  std::mutex errorMutex;
  auto worker = [&] {
    try {
      for (size_t index = next++; index < count && !failed; index = next++) work(index);
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (!firstError) firstError = std::current_exception();
      failed = true;
    }
  };
  unsigned workers = static_cast<unsigned>(std::min<size_t>(workerCount(threads), std::max<size_t>(count, 1)));
  std::vector<std::thread> pool;
  pool.reserve(workers);
  try {
    for (unsigned i = 1; i < workers; ++i) pool.emplace_back(worker);
  } catch (...) {
    // Thread creation failed: finish with the threads we have.
  }
  worker();
  for (std::thread& thread : pool) thread.join();
  if (firstError) std::rethrow_exception(firstError);
}

}  // namespace mirel::publisher
