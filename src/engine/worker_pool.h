// The update run's download workers: a fixed number of owned threads taking jobs by index
// from one shared queue, stopping at the first failure.
//
// Called on the run's thread, which waits for every worker before runWorkerPool returns.
// After a failure, workers finish the job they are on and take no new one; only a cancel
// (seen by the step itself) interrupts a job.
//
//   std::vector<std::string> jobs = {"a", "b", "c"};
//   auto failure = runWorkerPool(jobs.size(), 2, [&](size_t, size_t job) { /* jobs[job] */ });
//   if (failure && failure->code() == platform::FailureCode::Cancelled) return;  // the first
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/failure.h"

namespace mirel::engine {

// The smaller of `jobs` and `parallel`; below 2 it is 1 (also for 0 jobs or parallel <= 0).
size_t workerCount(size_t jobs, int32_t parallel);

// Runs step(worker index, job index) for the jobs 0..jobCount-1 in queue order on
// workerCount(jobCount, parallel) threads. Returns the first failure a step threw, with its
// code, detail and text as runGuarded keeps them (Internal for an exception that is not a
// platform::Failure), or nothing when every taken job succeeded. The threads are joined
// before it returns; it throws only when even the failure cannot be copied.
std::optional<platform::Failure> runWorkerPool(
    size_t jobCount, int32_t parallel, const std::function<void(size_t worker, size_t job)>& step);

}  // namespace mirel::engine
