/*
 * Feeds TransferRate made-up time points and running byte totals, so no test waits; the speed is
 * the growth over the kept samples divided by their time span, and a single sample gives 0.
 */
#include "engine/transfer_rate.h"

#include <gtest/gtest.h>

namespace mirel::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TransferRate, SpeedOverTheRecentSamples) {
  TransferRate rate;
  const auto start = TransferRate::Clock::time_point{} + seconds(100);
  rate.add(start, 0);
  EXPECT_EQ(rate.bytesPerSecond(), 0);
  EXPECT_EQ(rate.secondsLeft(0, 1000), 0);
  rate.add(start + seconds(1), 1000);
  EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 1000);
  EXPECT_DOUBLE_EQ(rate.secondsLeft(1000, 5000), 4);
  // Old samples drop out: a stall of the last seconds shows as a lower speed.
  rate.add(start + seconds(5), 1000);
  rate.add(start + seconds(6), 1000);
  // The sample of 0 bytes at second 0 must be gone by now, or the speed would be 1000 / 6. Without
  // speed the time left is reported as 0.
  EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 0);
  EXPECT_EQ(rate.secondsLeft(1000, 5000), 0);
}

TEST(TransferRate, SmoothsBurstsOverTheWindow) {
  TransferRate rate;
  const auto start = TransferRate::Clock::time_point{} + seconds(100);
  // Four parallel downloads report in bursts: 0, 400, 400, 1200 ... over 2 seconds.
  rate.add(start, 0);
  rate.add(start + milliseconds(10), 400);
  rate.add(start + milliseconds(990), 400);
  rate.add(start + milliseconds(2000), 2000);
  // 2000 bytes over 2 seconds; the last burst alone would give about 1584 per second.
  EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 1000);
  EXPECT_DOUBLE_EQ(rate.secondsLeft(2000, 2000), 0);
}

TEST(TransferRate, ACounterGoingBackStartsAFreshWindow) {
  TransferRate rate;
  const auto start = TransferRate::Clock::time_point{} + seconds(100);
  rate.add(start, 5000);
  rate.add(start + seconds(1), 6000);
  rate.add(start + seconds(2), 1000);  // a download started over
  EXPECT_EQ(rate.bytesPerSecond(), 0);
  rate.add(start + seconds(3), 3000);
  // Counts from the restart: 1000 to 3000 within one second.
  EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 2000);
}

}  // namespace
}  // namespace mirel::engine
