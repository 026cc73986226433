#include "net/download.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "net/http_client.h"
#include "platform/paths.h"

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kPauseStep{20};
constexpr std::chrono::milliseconds kLimiterStep{5};

int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

bool pathExists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// Bytes already at the destination that this download continues from; 0 after removing a
// file that cannot be continued.
uint64_t startingOffset(const DownloadRequest& request, bool restart) {
  if (!restart && request.allowResume && pathExists(request.destination)) {
    uint64_t existing = fs::file_size(request.destination);
    // Longer than the whole file: not a prefix of it, so no range can complete it.
    if (request.expectedSize == 0 || existing <= request.expectedSize) return existing;
  }
  if (pathExists(request.destination)) fs::remove(request.destination);
  return 0;
}

std::ofstream openDestination(const DownloadRequest& request, bool append) {
  std::ofstream file;
  // Pieces are large; writing them straight through makes a failed write show at once.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(request.destination,
            std::ios::binary | std::ios::out | (append ? std::ios::app : std::ios::trunc));
  if (!file) fail("cannot write " + platform::pathToUtf8(request.destination));
  return file;
}

}  // namespace

BandwidthLimiter::BandwidthLimiter(uint64_t bytesPerSecond, Clock clock, Sleep sleep)
    : bytesPerSecond_(bytesPerSecond),
      clock_(clock ? std::move(clock) : Clock(steadyNanoseconds)),
      sleep_(sleep ? std::move(sleep) : Sleep(sleepFor)),
      tokens_(bytesPerSecond),
      lastRefill_(clock_()) {}

void BandwidthLimiter::take(uint64_t bytes) {
  if (bytesPerSecond_ == 0) return;
  while (bytes > 0) {
    uint64_t part = std::min(bytes, bytesPerSecond_);
    while (!tryTake(part)) sleep_(kLimiterStep);
    bytes -= part;
  }
}

bool BandwidthLimiter::tryTake(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  int64_t now = clock_();
  int64_t elapsedMs = now > lastRefill_ ? (now - lastRefill_) / 1'000'000 : 0;
  if (elapsedMs > 0) {
    if (elapsedMs >= 1000) {
      tokens_ = bytesPerSecond_;
      lastRefill_ = now;
    } else {
      uint64_t refill = static_cast<uint64_t>(elapsedMs) * bytesPerSecond_ / 1000;
      tokens_ = std::min(bytesPerSecond_, tokens_ + refill);
      // Only the whole milliseconds counted move the mark; the rest counts next time.
      lastRefill_ += elapsedMs * 1'000'000;
    }
  }
  if (tokens_ < bytes) return false;
  tokens_ -= bytes;
  return true;
}

void DownloadControl::waitWhilePaused() const {
  for (;;) {
    if (cancelFlag && cancelFlag->load()) fail("download cancelled");
    if (!pauseFlag || !pauseFlag->load()) return;
    std::this_thread::sleep_for(kPauseStep);
  }
}

void downloadFile(const DownloadRequest& request, DownloadControl& control) {
  downloadFileImpl(request, control, false);
}

void downloadFileImpl(const DownloadRequest& request, DownloadControl& control, bool restart) {
  control.waitWhilePaused();
  if (request.destination.has_parent_path()) {
    std::error_code ignored;  // a folder that cannot be made shows when the file is opened
    fs::create_directories(request.destination.parent_path(), ignored);
  }
  const uint64_t existing = startingOffset(request, restart);
  if (existing > 0 && existing == request.expectedSize) return;

  HttpRequest httpRequest;
  httpRequest.method = "GET";
  httpRequest.url = request.url;
  httpRequest.cancelFlag = control.cancelFlag;
  if (existing > 0) {
    httpRequest.hasRange = true;
    httpRequest.rangeStart = existing;
  }

  std::ofstream file = openDestination(request, existing > 0);
  const std::string fileText = platform::pathToUtf8(request.destination);
  uint64_t written = existing;
  bool rangeIgnored = false;
  bool errorStatus = false;
  HttpResponse response;

  ChunkSink sink = [&](const char* data, size_t length) {
    control.waitWhilePaused();
    if (existing > 0 && response.status == 200 && !rangeIgnored) {
      rangeIgnored = true;  // the whole file instead of the rest: none of it is appended
      return false;
    }
    // An error page is not part of the file; written, it would spoil the next resume.
    if (response.status != 200 && response.status != 206) {
      errorStatus = true;
      return false;
    }
    // A server may not write more than was announced, nor fill the disk.
    if (request.expectedSize != 0 && length > request.expectedSize - written) {
      fail("incomplete download for " + request.url);
    }
    if (request.sizeLimit != 0 && length > request.sizeLimit - std::min(written, request.sizeLimit)) {
      fail("download too large for " + request.url);
    }
    if (control.limiter && control.limiter->bytesPerSecond() != 0 && length > 0) {
      control.limiter->take(length);
    }
    if (!file.write(data, static_cast<std::streamsize>(length))) fail("cannot write " + fileText);
    written += length;
    if (control.onProgress) {
      ProgressEvent event;
      event.kind = static_cast<int32_t>(ProgressKind::Download);
      event.file = fileText;
      event.bytesDone = written;
      event.bytesTotal = request.expectedSize != 0 ? request.expectedSize : written;
      event.message = request.url;
      control.onProgress(event);
    }
    return true;
  };
  bool received = sendHttpRequest(httpRequest, response, sink);

  if (existing > 0 && response.status == 200) {
    file.close();
    fs::remove(request.destination);
    downloadFileImpl(request, control, true);
    return;
  }
  if (!received && !errorStatus) {
    fail(response.error.empty() ? "HTTP failed for " + request.url : response.error);
  }
  if (response.status != 200 && response.status != 206) {
    fail("HTTP status " + std::to_string(response.status) + " for " + request.url);
  }
  file.close();
  if (!file) fail("cannot write " + fileText);
  if (request.expectedSize != 0 && written != request.expectedSize) {
    fail("incomplete download for " + request.url);
  }
}

}  // namespace mirel::launcher
