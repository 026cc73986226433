/*
 * Implements Clock by forwarding to the standard steady clock, thread sleep and condition
 * variable.
 */
#include "platform/clock.h"

#include <thread>

namespace mirel::platform {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleepUntil(TimePoint deadline) override { std::this_thread::sleep_until(deadline); }
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 TimePoint deadline) override {
    wake.wait_until(lock, deadline);
  }
};

}  // namespace

Clock& steadyClock() {
  // Constructed once on first use, even when several threads arrive together.
  static SteadyClock clock;
  return clock;
}

}  // namespace mirel::platform
