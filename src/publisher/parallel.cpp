/*
 * Runs a function over a range of indexes on the engine's worker pool, settling the number of
 * workers first and throwing the failure the pool returns.
 */
#include "publisher/parallel.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/worker_pool.h"

namespace mirel::publisher {

unsigned workerCount(unsigned threads) {
  if (threads != 0) return threads;
  // hardware_concurrency may return 0 for "unknown"; the clamp makes that 1 worker, and 32
  // processors 8.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void forEachParallel(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
  // Capped before the cast, so a huge count cannot turn negative.
  const auto parallel = static_cast<int32_t>(std::min<unsigned>(
      workerCount(threads), static_cast<unsigned>(std::numeric_limits<int32_t>::max())));
  std::optional<platform::Failure> failure =
      engine::runWorkerPool(count, parallel, [&](size_t, size_t index) { work(index); });
  if (failure) throw *failure;
}

}  // namespace mirel::publisher
