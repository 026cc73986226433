// A mutex whose lock ownership the compiler checks: members name the mutex that guards them
// (MIREL_GUARDED_BY), functions the mutex they need held (MIREL_REQUIRES), and clang's
// -Wthread-safety reports every access without it. GCC builds the same code with the
// annotations empty. Any thread; the lock is not recursive.
//
//   struct Tokens {
//     platform::Mutex mutex;
//     std::condition_variable changed;
//     uint64_t left MIREL_GUARDED_BY(mutex) = 0;
//     void take() {
//       platform::MutexLock lock(mutex);
//       while (left == 0) lock.wait(changed);  // the condition is checked with the lock held
//       --left;
//     }
//   };
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#if defined(__clang__)
#define MIREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MIREL_THREAD_ANNOTATION(x)
#endif

#define MIREL_CAPABILITY(name) MIREL_THREAD_ANNOTATION(capability(name))
#define MIREL_SCOPED_CAPABILITY MIREL_THREAD_ANNOTATION(scoped_lockable)
#define MIREL_GUARDED_BY(mutex) MIREL_THREAD_ANNOTATION(guarded_by(mutex))
#define MIREL_PT_GUARDED_BY(mutex) MIREL_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define MIREL_REQUIRES(...) MIREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define MIREL_EXCLUDES(...) MIREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define MIREL_ACQUIRE(...) MIREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define MIREL_RELEASE(...) MIREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace mirel::platform {

class MIREL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() MIREL_ACQUIRE() { mutex_.lock(); }
  void unlock() MIREL_RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope. wait() and waitFor() release it while they block and hold it
// again when they return, as a condition variable does.
class MIREL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) MIREL_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() MIREL_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void wait(std::condition_variable& changed) { changed.wait(lock_); }
  template <typename Duration>
  void waitFor(std::condition_variable& changed, Duration duration) {
    changed.wait_for(lock_, duration);
  }
  // Lets go for a stretch that must not hold the mutex, and takes it again.
  void unlock() MIREL_RELEASE() { lock_.unlock(); }
  void lock() MIREL_ACQUIRE() { lock_.lock(); }
  // For the few calls that take the standard lock (platform::Clock::waitUntil).
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace mirel::platform
