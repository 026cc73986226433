/*
 * Checks the text of the download progress line and the moments it is drawn. The first test hands
 * fixed snapshots and speeds straight to formatProgressLine. The other two give a ProgressLine a
 * snapshot callback and an interval of one millisecond, then read what a CapturingConsole received
 * on each stream.
 */
#include "updater/progress_line.h"

#include <gtest/gtest.h>

#include <atomic>

namespace mirel::updater {
namespace {

using engine::RunProgress;

// 3 MiB left at 2 MiB/s is 1.5 s and shows as 0:02; 11 of 10 MiB shows as 10,0 with 0:00 left.
// 7200 needs its suffix, since shifting it by 20 overflows int.
TEST(ProgressLine, FormatShowsFilesBytesSpeedAndTimeLeft) {
  const struct {
    const char* why;
    engine::RunProgress progress;
    double speed;
    const char* line;
  } rows[] = {
      {"speed not yet known",
       {0, 10, 0, 100 << 20},
       0,
       "Dateien 0/10 | 0,0 von 100,0 MiB | -- MiB/s | noch --:--"},
      {"half done at 5 MiB/s",
       {5, 10, 50 << 20, 100 << 20},
       5 << 20,
       "Dateien 5/10 | 50,0 von 100,0 MiB | 5,0 MiB/s | noch 0:10"},
      {"partial seconds round up",
       {0, 1, 0, 3 << 20},
       2 << 20,
       "Dateien 0/1 | 0,0 von 3,0 MiB | 2,0 MiB/s | noch 0:02"},
      {"hours",
       {0, 1, 0, 7200ull << 20},
       1 << 20,
       "Dateien 0/1 | 0,0 von 7200,0 MiB | 1,0 MiB/s | noch 2:00:00"},
      {"bytes beyond the total are capped",
       {2, 2, 11 << 20, 10 << 20},
       1 << 20,
       "Dateien 2/2 | 10,0 von 10,0 MiB | 1,0 MiB/s | noch 0:00"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(formatProgressLine(row.progress, row.speed), row.line);
  }
}

TEST(ProgressLine, DrawsOnStandardErrorOnlyOnceThereIsSomethingToFetch) {
  CapturingConsole console;
  // Atomic because the callback reads it while this thread sleeps or writes; a total of zero files
  // must draw nothing.
  std::atomic<uint64_t> files{0};
  {
    ProgressLine line(
        console,
        [&] {
          return engine::RunProgress{0, files.load(), 0, 0};
        },
        std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(console.errText(), "");
    files = 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    line.stop();
    line.stop();
  }
  const std::string err = console.errText();
  EXPECT_EQ(err.front(), '\r');
  EXPECT_EQ(err.back(), '\n');
  EXPECT_NE(err.find("Dateien 0/3"), std::string::npos);
  EXPECT_EQ(console.outText(), "");
}

TEST(ProgressLine, NothingAtAllForARunWithoutDownloads) {
  CapturingConsole console;
  ProgressLine line(
      console, [] { return engine::RunProgress{}; }, std::chrono::milliseconds(1));
  line.stop();
  EXPECT_EQ(console.errText(), "");
}

}  // namespace
}  // namespace mirel::updater
