// The publisher's hashing workers: one function over the indexes 0..count-1 on the engine's
// worker pool (engine/worker_pool.h: owned threads, joined before the call returns).
//
// Called on the command's thread. The first failure stops new indexes; once every worker has
// been joined it is rethrown to the caller as the platform::Failure the pool kept (a
// std::runtime_error with the failure's text).
//
//   std::vector<size_t> squares(1000);
//   forEachParallel(squares.size(), 0, [&](size_t index) { squares[index] = index * index; });
#pragma once

#include <cstddef>
#include <functional>

namespace mirel::publisher {

// Number of workers for `threads` (0 = one per processor, at most 8).
unsigned workerCount(unsigned threads);

void forEachParallel(size_t count, unsigned threads, const std::function<void(size_t)>& work);

}  // namespace mirel::publisher
