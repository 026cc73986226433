/*
 * Derives the speed from only the oldest and newest of the queued samples, and the remaining time
 * from that speed.
 */
#include "engine/transfer_rate.h"

namespace mirel::engine {
namespace {

constexpr std::chrono::seconds kWindow{3};

}  // namespace

void TransferRate::add(Clock::time_point when, uint64_t bytesDone) {
  // Clearing here keeps byte counts from falling front to back, so the unsigned subtraction in
  // bytesPerSecond cannot wrap.
  if (!samples_.empty() && (bytesDone < samples_.back().second || when < samples_.back().first)) {
    samples_.clear();
  }
  // After a stall, samples at 0 s and 10 s both stay, and the speed averages over ten seconds.
  samples_.emplace_back(when, bytesDone);
  while (samples_.size() > 2 && when - samples_.front().first > kWindow) samples_.pop_front();
}

double TransferRate::bytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const auto& [firstTime, firstBytes] = samples_.front();
  const auto& [lastTime, lastBytes] = samples_.back();
  const double seconds = std::chrono::duration<double>(lastTime - firstTime).count();
  if (seconds <= 0) return 0;
  return static_cast<double>(lastBytes - firstBytes) / seconds;
}

double TransferRate::secondsLeft(uint64_t bytesDone, uint64_t bytesTotal) const {
  const double speed = bytesPerSecond();
  // A count past the total must stop here, or the unsigned difference below would wrap.
  if (speed <= 0 || bytesDone >= bytesTotal) return 0;
  return static_cast<double>(bytesTotal - bytesDone) / speed;
}

}  // namespace mirel::engine
