// The update run's download workers: a fixed number of owned threads taking jobs by index
// from one shared queue, stopping at the first failure.
//
// Called on the run's thread, which waits for every worker before runWorkerPool returns.
// After a failure, workers finish the job they are on and take no new one; only a cancel
// (seen by the step itself) interrupts a job.
//
//   auto failure = runWorkerPool(jobs.size(), request.parallel,
//                                [&](size_t worker, size_t job) { fetch(jobs[job]); });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mirel::launcher {

// The smaller of `jobs` and `parallel`; below 2 it is 1 (also for 0 jobs or parallel <= 0).
size_t workerCount(size_t jobs, int32_t parallel);

// Runs step(worker index, job index) for the jobs 0..jobCount-1 in queue order on
// workerCount(jobCount, parallel) threads. Returns the text of the first failure a step
// threw, or nothing when every taken job succeeded. Never throws; the threads are joined.
std::optional<std::string> runWorkerPool(size_t jobCount, int32_t parallel,
                                         const std::function<void(size_t worker, size_t job)>& step);

}  // namespace mirel::launcher
