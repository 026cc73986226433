// Driver of bench/download.sh: makes the test files, downloads them with downloadFile and
// measures the bandwidth limiter. Prints one "key value" line per figure.
//
//   mirel-download-bench make-files DIR COUNT SEED     files of mixed sizes, DIR/list.txt
//   mirel-download-bench make-file PATH BYTES SEED
//   mirel-download-bench fetch BASE_URL LIST OUT_DIR   every name of LIST, one after another
//   mirel-download-bench limit URL OUT_DIR BYTES_PER_SECOND THREADS SECONDS WARMUP
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/download.h"
#include "net/url.h"
#include "platform/failure.h"

namespace {

namespace fs = std::filesystem;
using mirel::net::downloadFile;
using mirel::net::RunControl;
using Clock = std::chrono::steady_clock;

// Fractional seconds on the steady clock, so a change of the system time during a run does not
// distort the figure.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Size and seed alone decide the content, so a repeated run makes the same bytes. A size of 0
// leaves an empty file, since the stream is opened with truncation before the loop.
void writeRandomFile(const fs::path& path, uint64_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint64_t> block(64 * 1024 / 8);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  while (size > 0) {
    for (uint64_t& word : block) word = random();
    // The last piece is cut to what is left: 100000 bytes go out as 65536 and then 34464.
    uint64_t piece = std::min<uint64_t>(size, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
    size -= piece;
  }
  // Stream errors stick, so one test after the loop covers a failed open as well as a failed write
  // in any round.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Sizes as an update sees them: many small files, some medium, a few large ones.
uint64_t mixedSize(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The class is drawn before the size within it. Both draws advance the caller's generator, so an
  // added draw would change the sizes of all later files.
  double kind = unit(random);
  // Even on a logarithmic scale, so each doubling of size is equally likely: a draw of 0.5 between
  // 1024 and 65536 gives about 8192, not the middle of the range.
  auto between = [&](double low, double high) {
    double exponent = std::log(low) + unit(random) * (std::log(high) - std::log(low));
    return static_cast<uint64_t>(std::exp(exponent));
  };
  // Shares of 60, 30 and 10 percent: a kind of 0.75 falls in the second class, 64 KiB to 1 MiB.
  if (kind < 0.6) return between(1024, 64 * 1024);
  if (kind < 0.9) return between(64 * 1024, 1024 * 1024);
  return between(1024 * 1024, 4 * 1024 * 1024);
}

int makeFiles(const fs::path& dir, int count, uint64_t seed) {
  fs::create_directories(dir / "files");
  std::mt19937_64 random(seed);
  std::ofstream list(dir / "list.txt");
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    uint64_t size = mixedSize(random);
    std::string name = "files/f" + std::to_string(i);
    // Each file gets its own content seed, apart from the generator of the sizes: seed 2 and file
    // 5 give 200011.
    writeRandomFile(dir / name, size, seed * 100003 + static_cast<uint64_t>(i));
    // fetch reads this back with >>, which splits at white space, so a name must not contain any.
    list << name << ' ' << size << '\n';
    total += size;
  }
  std::cout << "files " << count << "\nbytes " << total << "\n";
  return 0;
}

int fetch(const std::string& baseUrl, const fs::path& listFile, const fs::path& outDir) {
  std::ifstream list(listFile);
  std::vector<std::pair<std::string, uint64_t>> entries;
  std::string name;
  uint64_t size;
  while (list >> name >> size) entries.emplace_back(name, size);
  mirel::net::RunControl control;
  uint64_t total = 0;
  // Started after the list is read, so that only the downloads are timed.
  Clock::time_point start = Clock::now();
  for (const auto& [relative, expected] : entries) {
    fs::path target = outDir / relative;
    mirel::net::downloadFile({.url = mirel::net::joinUrl(baseUrl, relative),
                              .destination = target,
                              .expectedSize = expected,
                              .allowResume = false},
                             control);
    // Adds the size from the list, not a count of received bytes. An exception from downloadFile
    // skips this and the figures, and main reports it.
    total += expected;
  }
  double seconds = secondsSince(start);
  std::cout << "seconds " << seconds << "\nbytes " << total << "\n";
  return 0;
}

// THREADS downloads of the same large file share one limiter. The rate is measured over
// SECONDS after WARMUP seconds (the bucket starts full, so the first second passes a burst),
// and also from the start.
int limit(const std::string& url, const fs::path& outDir, uint64_t rate, int threads,
          double seconds, double warmup) {
  mirel::net::RunControl control(rate);
  // Atomic because every worker adds to it while the main thread samples it.
  std::atomic<uint64_t> bytes{0};
  std::vector<uint64_t> lastDone(static_cast<size_t>(threads), 0);
  std::vector<std::thread> workers;
  Clock::time_point start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    // The index is captured by value because the loop changes it; everything else is by reference
    // and must outlive the workers, which the join below ensures.
    workers.emplace_back([&, t] {
      uint64_t previous = 0;
      // The callback gets a running total, so only the growth is added: totals of 1000 and 2500
      // add 1000 and then 1500. Should a total fall, the unsigned difference wraps and the sum
      // goes down accordingly.
      auto onBytes = [&](uint64_t bytesDone) {
        bytes += bytesDone - previous;
        previous = bytesDone;
      };
      // An exception that left the thread function would end the whole process.
      try {
        mirel::net::downloadFile({.url = url,
                                  .destination = outDir / ("limited" + std::to_string(t)),
                                  .allowResume = false},
                                 control, onBytes);
      } catch (const mirel::platform::Failure& failure) {
        // Cancellation is how the measurement normally ends, so it is not reported.
        if (failure.code() != mirel::platform::FailureCode::Cancelled) {
          std::cerr << "download failed: " << failure.what() << "\n";
        }
      } catch (const std::exception& error) {
        std::cerr << "download failed: " << error.what() << "\n";
      }
    });
  }
  // Offsets count from the common start, so a late wake-up does not push back the next sample.
  // With a warmup of 2 and 10 seconds the samples fall at 2, 10 and 12.
  auto at = [&](double offset) {
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(offset)));
    return bytes.load();
  };
  // warmup < seconds: the three instants come in this order.
  uint64_t atWarmup = at(warmup);
  uint64_t atSeconds = at(seconds);
  uint64_t atEnd = at(warmup + seconds);
  // Must come before the joins, which would otherwise wait for the downloads to run to their end.
  control.cancel();
  for (std::thread& worker : workers) worker.join();
  // With 10 seconds, a growth of 10200000 bytes gives 1020000 per second, 2 percent above a rate
  // of 1000000.
  double steady = static_cast<double>(atEnd - atWarmup) / seconds;
  double fromStart = static_cast<double>(atSeconds) / seconds;
  // Positive means faster than the limit. The rate is the divisor, so it must not be 0.
  auto percent = [&](double measured) {
    return (measured - static_cast<double>(rate)) / static_cast<double>(rate) * 100.0;
  };
  std::cout << "rate_setting " << rate << "\nrate_measured " << steady << "\nrate_error_percent "
            << percent(steady) << "\nrate_from_start " << fromStart
            << "\nrate_from_start_error_percent " << percent(fromStart) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The program name is left out, so the sizes tested below count the command word and its
    // arguments.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "make-files") {
      return makeFiles(args[1], std::stoi(args[2]), std::stoull(args[3]));
    }
    if (args.size() == 4 && args[0] == "make-file") {
      writeRandomFile(args[1], std::stoull(args[2]), std::stoull(args[3]));
      return 0;
    }
    if (args.size() == 4 && args[0] == "fetch") return fetch(args[1], args[2], args[3]);
    if (args.size() == 7 && args[0] == "limit") {
      return limit(args[1], args[2], std::stoull(args[3]), std::stoi(args[4]), std::stod(args[5]),
                   std::stod(args[6]));
    }
    std::cerr << "usage: see the head of bench/download_bench.cpp\n";
    return 2;
  } catch (const std::exception& error) {
    // Numbers that std::stoi and its relatives cannot parse end here too, with exit code 1; an
    // unknown command or a wrong argument count gives 2.
    std::cerr << "mirel-download-bench: " << error.what() << "\n";
    return 1;
  }
}
