#include "updater/batched_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mirel::updater {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// Records what reaches the real console, piece by piece and stream by stream, in the order it
// arrived; a test can wait (without a time limit) until standard output has a given text.
class RecordingConsole : public Console {
 public:
  void out(std::string_view text) override { add("out:", text); }
  void err(std::string_view text) override { add("err:", text); }

  std::vector<std::string> pieces() const {
    std::lock_guard lock(mutex_);
    return pieces_;
  }
  std::string outText() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  void waitForOut(const std::string& text) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return out_ == text; });
  }

 private:
  void add(const char* stream, std::string_view text) {
    {
      std::lock_guard lock(mutex_);
      pieces_.push_back(stream + std::string(text));
      if (stream[0] == 'o') out_.append(text);
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> pieces_;
  std::string out_;
};

using Pieces = std::vector<std::string>;

// With an hour of delay the flushing thread never writes during a test: whatever reaches the
// target got there through the rule under test.
TEST(BatchedConsoleTest, LinesWaitUntilAnUrgentLineThenGoOutBeforeItInOnePiece) {
  RecordingConsole target;
  BatchedConsole console(target, 1 << 20, hours(1));
  console.outSoon("download\ta\n");
  console.outSoon("verify\ta\n");
  EXPECT_EQ(target.pieces(), Pieces{});
  console.out("paused\t\t0/0\tpaused\n");
  EXPECT_EQ(target.pieces(), Pieces({"out:download\ta\nverify\ta\npaused\t\t0/0\tpaused\n"}));
  console.out("done\n");
  EXPECT_EQ(target.pieces().back(), "out:done\n");
}

TEST(BatchedConsoleTest, MessagesOnStandardErrorComeAfterEveryEarlierLine) {
  RecordingConsole target;
  BatchedConsole console(target, 1 << 20, hours(1));
  console.outSoon("apply\ta\n");
  console.err("\rDateien 1/2");
  console.outSoon("apply\tb\n");
  console.stop();
  EXPECT_EQ(target.pieces(), Pieces({"out:apply\ta\n", "err:\rDateien 1/2", "out:apply\tb\n"}));
}

TEST(BatchedConsoleTest, AFullBatchGoesOutWithoutWaiting) {
  RecordingConsole target;
  BatchedConsole console(target, 20, hours(1));
  console.outSoon("0123456789\n");  // 11 bytes: room left
  EXPECT_EQ(target.pieces(), Pieces{});
  console.outSoon("abcdefghij\n");  // 22 bytes: full
  EXPECT_EQ(target.pieces(), Pieces({"out:0123456789\nabcdefghij\n"}));
}

TEST(BatchedConsoleTest, StopWritesTheRestAndLaterLinesGoOutAtOnce) {
  RecordingConsole target;
  {
    BatchedConsole console(target, 1 << 20, hours(1));
    console.outSoon("apply\ta\n");
    console.stop();
    EXPECT_EQ(target.outText(), "apply\ta\n");
    console.stop();  // idempotent
    console.outSoon("apply\tb\n");
    EXPECT_EQ(target.outText(), "apply\ta\napply\tb\n");
    console.outSoon("apply\tc\n");
  }
  EXPECT_EQ(target.outText(), "apply\ta\napply\tb\napply\tc\n");
}

TEST(BatchedConsoleTest, DestructorWritesWhatIsLeft) {
  RecordingConsole target;
  {
    BatchedConsole console(target, 1 << 20, hours(1));
    console.outSoon("verify\ta\n");
  }
  EXPECT_EQ(target.outText(), "verify\ta\n");
}

// A lone line with nothing after it still arrives, written by the flushing thread; the
// test waits for it as long as it takes.
TEST(BatchedConsoleTest, ALoneLineIsWrittenByTheFlushingThread) {
  RecordingConsole target;
  BatchedConsole console(target, 1 << 20, milliseconds(1));
  console.outSoon("download\ta\n");
  target.waitForOut("download\ta\n");
  console.outSoon("download\tb\n");
  target.waitForOut("download\ta\ndownload\tb\n");
  EXPECT_EQ(target.pieces(), Pieces({"out:download\ta\n", "out:download\tb\n"}));
}

// Workers write at the same time, with batches that fill and a thread that flushes: every
// line arrives once and whole, each worker's lines in its own order, and every piece ends
// at the end of a line.
TEST(BatchedConsoleTest, LinesOfParallelWritersArriveWholeAndInOrder) {
  constexpr int kWriters = 4;
  constexpr int kLines = 2000;
  RecordingConsole target;
  {
    BatchedConsole console(target, 4096, milliseconds(1));
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
      writers.emplace_back([&console, writer] {
        for (int line = 0; line < kLines; ++line) {
          const std::string text =
              "w" + std::to_string(writer) + "\t" + std::to_string(line) + "\n";
          if (line % 500 == 499) {
            console.out(text);
          } else {
            console.outSoon(text);
          }
        }
      });
    }
    for (std::thread& thread : writers) thread.join();
  }
  for (const std::string& piece : target.pieces()) EXPECT_EQ(piece.back(), '\n');
  std::vector<int> next(static_cast<size_t>(kWriters), 0);
  std::istringstream lines(target.outText());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line[0], 'w') << line;
    const auto writer = static_cast<size_t>(line[1] - '0');
    ASSERT_EQ(line, "w" + std::to_string(writer) + "\t" + std::to_string(next[writer]));
    ++next[writer];
  }
  EXPECT_EQ(count, kWriters * kLines);
}

}  // namespace
}  // namespace mirel::updater
