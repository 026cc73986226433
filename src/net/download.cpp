#include "net/download.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "net/http_client.h"
#include "platform/failure.h"
#include "platform/paths.h"

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;

using platform::Failure;
using platform::FailureCode;

// `error`: the errno of the failed stream operation (cleared before it), 0 when none.
[[noreturn]] void failWriting(const std::string& fileText, int error) {
  if (error == 0) throw Failure(FailureCode::FileSystem, "cannot write " + fileText);
  throw Failure(FailureCode::FileSystem,
                "cannot write " + fileText + ": " + std::generic_category().message(error), error);
}

[[noreturn]] void failIncomplete(const DownloadRequest& request) {
  throw Failure(FailureCode::IncompleteBody, "incomplete download for " + request.url);
}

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
    // At the size limit: no byte more is allowed, so it cannot be continued either.
    if ((request.expectedSize == 0 || existing <= request.expectedSize) &&
        (request.sizeLimit == 0 || existing < request.sizeLimit)) {
      return existing;
    }
  }
  if (pathExists(request.destination)) fs::remove(request.destination);
  return 0;
}

std::ofstream openDestination(const DownloadRequest& request, bool append) {
  std::ofstream file;
  // Pieces are large; writing them straight through makes a failed write show at once.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  file.open(request.destination,
            std::ios::binary | std::ios::out | (append ? std::ios::app : std::ios::trunc));
  if (!file) {
    const int error = errno;
    failWriting(platform::pathToUtf8(request.destination), error);
  }
  return file;
}

}  // namespace

void downloadFile(const DownloadRequest& request, RunControl& control, const ByteProgress& onBytes) {
  downloadFileImpl(request, control, onBytes, false);
}

void downloadFileImpl(const DownloadRequest& request, RunControl& control,
                      const ByteProgress& onBytes, bool restart) {
  control.waitWhilePaused(WaitingPoint::Transfer);
  control.throwIfCancelled();
  if (request.destination.has_parent_path()) {
    std::error_code ignored;  // a folder that cannot be made shows when the file is opened
    fs::create_directories(request.destination.parent_path(), ignored);
  }
  const uint64_t existing = startingOffset(request, restart);
  if (existing > 0 && existing == request.expectedSize) return;

  HttpRequest httpRequest;
  httpRequest.method = "GET";
  httpRequest.url = request.url;
  httpRequest.control = &control;
  httpRequest.totalTimeout = request.limits.totalTimeout;
  httpRequest.minimumBytesPerSecond = request.limits.minimumBytesPerSecond;
  httpRequest.minimumRateWindow = request.limits.minimumRateWindow;
  httpRequest.maxRedirects = request.limits.maxRedirects;
  // Stops the transfer itself at the first byte beyond the limit (existing lies below it).
  if (request.sizeLimit != 0) httpRequest.maxBodyBytes = request.sizeLimit - existing;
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
    control.waitWhilePaused(WaitingPoint::Transfer);
    control.throwIfCancelled();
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
      failIncomplete(request);
    }
    if (request.sizeLimit != 0 && length > request.sizeLimit - std::min(written, request.sizeLimit)) {
      throw Failure(FailureCode::ReplyTooLarge, "download too large for " + request.url);
    }
    if (control.limiter().bytesPerSecond() != 0 && length > 0) control.limiter().take(length);
    errno = 0;
    if (!file.write(data, static_cast<std::streamsize>(length))) failWriting(fileText, errno);
    written += length;
    if (onBytes) onBytes(written);
    return true;
  };
  bool received = sendHttpRequest(httpRequest, response, sink);

  if (existing > 0 && response.status == 200) {
    file.close();
    fs::remove(request.destination);
    downloadFileImpl(request, control, onBytes, true);
    return;
  }
  if (!received && !errorStatus) {
    if (response.error.empty()) {
      throw Failure(FailureCode::Transport, "HTTP failed for " + request.url,
                    response.transportCode);
    }
    if (response.failure == FailureCode::ReplyTooLarge) {
      throw Failure(FailureCode::ReplyTooLarge, "download too large for " + request.url);
    }
    throw Failure(response.failure, response.error, response.transportCode);
  }
  if (response.status != 200 && response.status != 206) {
    throw Failure(FailureCode::HttpStatus,
                  "HTTP status " + std::to_string(response.status) + " for " + request.url,
                  response.status);
  }
  errno = 0;
  file.close();
  if (!file) failWriting(fileText, errno);
  if (request.expectedSize != 0 && written != request.expectedSize) failIncomplete(request);
}

}  // namespace mirel::launcher
