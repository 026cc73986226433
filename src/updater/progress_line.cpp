/*
 * Draws one line over and over from sampled counters. loop() calls draw() on the object's thread
 * until stop() sets stopping_, joins that thread and draws once more itself. Because of this
 * order, draw() has one user at a time and its fields need no lock.
 */
#include "updater/progress_line.h"

#include <cmath>
#include <cstdio>

#include "platform/thread_guard.h"

namespace mirel::updater {
namespace {

std::string mebibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  std::string result = text;
  for (char& c : result) {
    if (c == '.') c = ',';
  }
  return result;
}

std::string duration(double seconds) {
  // Rounded up, so 0.2 seconds left shows 0:01 and not 0:00; 3661 seconds give 1:01:01.
  const auto whole = static_cast<uint64_t>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60),
                  static_cast<unsigned long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  }
  return text;
}

}  // namespace

std::string formatProgressLine(const engine::RunProgress& progress, double bytesPerSecond) {
  // Resumed downloads and objects without a size can overshoot the total; never show more
  // than all of it.
  const uint64_t done = std::min(progress.bytesDone, progress.bytesTotal);
  std::string line = "Dateien " + std::to_string(progress.filesDone) + "/" +
                     std::to_string(progress.filesTotal) + " | " + mebibytes(done) + " von " +
                     mebibytes(progress.bytesTotal) + " MiB | ";
  // Also keeps the division below away from zero. With 87.5 MiB left at 5.2 MiB/s it gives 16.8
  // seconds, shown as 0:17.
  if (bytesPerSecond > 0) {
    line += mebibytes(static_cast<uint64_t>(bytesPerSecond)) + " MiB/s | noch " +
            duration(static_cast<double>(progress.bytesTotal - done) / bytesPerSecond);
  } else {
    line += "-- MiB/s | noch --:--";
  }
  return line;
}

ProgressLine::ProgressLine(Console& console, std::function<engine::RunProgress()> sample,
                           std::chrono::milliseconds interval)
    : console_(console), sample_(std::move(sample)), interval_(interval) {
  thread_ = std::thread([this] { platform::runGuarded([this] { loop(); }); });
}

ProgressLine::~ProgressLine() { stop(); }

void ProgressLine::stop() {
  {
    std::lock_guard lock(mutex_);
    // A repeated call, such as the destructor's after stop(), ends here and draws no second final
    // line.
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  thread_.join();
  platform::runGuarded([this] {
    draw();
    if (drawn_) console_.err("\n");
  });
}

void ProgressLine::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Sampling and writing happen without the lock, so stop() can set its flag while a draw is in
    // progress.
    lock.unlock();
    draw();
    lock.lock();
    // The predicate ends the wait early on stop(), and catches a stop that came during the draw.
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
  }
}

void ProgressLine::draw() {
  const engine::RunProgress progress = sample_();
  // Returns before drawn_ is set, so stop() adds no newline when nothing was shown.
  if (progress.filesTotal == 0) return;
  speed_.add(engine::TransferRate::Clock::now(), progress.bytesDone);
  std::string line = formatProgressLine(progress, speed_.bytesPerSecond());
  const size_t length = line.size();
  // Blank out what is left of a longer earlier line.
  if (length < lastLength_) line.append(lastLength_ - length, ' ');
  // The length without padding: after lines of 50 and 47 characters, three blanks are added and 47
  // is kept.
  lastLength_ = length;
  drawn_ = true;
  console_.err("\r" + line);
}

}  // namespace mirel::updater
