#include "net/download.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "net/http_client.h"
#include "net/streaming_hash.h"
#include "platform/failure.h"
#include "platform/partial_file.h"
#include "platform/paths.h"

namespace mirel::net {
namespace {

using platform::Failure;
using platform::FailureCode;

// `error`: the system's error of the failed file operation, 0 when none.
[[noreturn]] void failWriting(const std::string& fileText, int error) {
  if (error == 0) throw Failure(FailureCode::FileSystem, "cannot write " + fileText);
  throw Failure(FailureCode::FileSystem,
                "cannot write " + fileText + ": " + std::generic_category().message(error), error);
}

[[noreturn]] void failIncomplete(const DownloadRequest& request) {
  throw Failure(FailureCode::IncompleteBody, "incomplete download for " + request.url);
}

// Where a download's bytes are hashed, if anywhere: on the downloading thread or beside it
// (StreamingHash, for contentDigest), or in the worker's hash queue. A download that does not
// complete() drops what it gave the queue.
class ContentHash {
 public:
  explicit ContentHash(const DownloadRequest& request) : request_(request) {
    if (request.hashQueue != nullptr) {
      queue_ = request.hashQueue;
    } else if (request.contentDigest != nullptr) {
      hash_.emplace(request.expectedSize);
    }
  }
  ~ContentHash() { drop(); }
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;

  bool wanted() const { return queue_ != nullptr || hash_.has_value(); }
  uint64_t bufferBytes() const { return hash_ ? hash_->bufferBytes() : 0; }

  void update(std::string_view piece) {
    if (queue_ != nullptr) {
      queue_->add(piece);
    } else if (hash_) {
      hash_->update(piece);
    }
  }

  // Every byte of the file was given.
  void complete() {
    if (queue_ != nullptr) {
      FileHashQueue* queue = std::exchange(queue_, nullptr);
      queue->end(request_.check);
    } else if (hash_) {
      *request_.contentDigest = hash_->finish();
    }
  }

  // Forgets what was given (a download that starts over, or fails).
  void drop() noexcept {
    if (queue_ != nullptr) std::exchange(queue_, nullptr)->drop();
  }

 private:
  const DownloadRequest& request_;
  FileHashQueue* queue_ = nullptr;
  std::optional<StreamingHash> hash_;
};

// Hashes the bytes an earlier attempt left, so that the hash of the finished file needs no
// second read of what arrives now.
void hashExisting(platform::PartialFile& file, uint64_t length, ContentHash& hash,
                  const std::string& fileText) {
  if (length == 0) return;
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(length, 1 << 20));
  std::unique_ptr<char[]> buffer(new char[capacity]);
  for (uint64_t offset = 0; offset < length;) {
    size_t got = 0;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(capacity, length - offset));
    if (file.readAt(offset, buffer.get(), wanted, &got) || got == 0) {
      throw Failure(FailureCode::FileSystem, "cannot open file for hashing: " + fileText);
    }
    hash.update(std::string_view(buffer.get(), got));
    offset += got;
  }
}

// The most bytes an earlier attempt may have left for this download to continue from: no more
// than the whole file (longer is no prefix of it) and fewer than the size limit (at the limit
// no byte more is allowed). Nothing when none can be kept; 0 means any number.
std::optional<uint64_t> mostBytesKept(const DownloadRequest& request) {
  uint64_t most = std::numeric_limits<uint64_t>::max();
  if (request.expectedSize != 0) most = request.expectedSize;
  if (request.sizeLimit != 0) most = std::min(most, request.sizeLimit - 1);
  if (most == 0) return std::nullopt;
  return most == std::numeric_limits<uint64_t>::max() ? 0 : most;
}

}  // namespace

void downloadFile(const DownloadRequest& request, RunControl& control,
                  const ByteProgress& onBytes) {
  downloadFileImpl(request, control, onBytes, false);
}

void downloadFileImpl(const DownloadRequest& request, RunControl& control,
                      const ByteProgress& onBytes, bool restart) {
  control.waitWhilePaused(WaitingPoint::Transfer);
  control.throwIfCancelled();
  const std::string fileText = platform::pathToUtf8(request.destination);
  platform::PartialFile file;
  const std::optional<uint64_t> keepAtMost = mostBytesKept(request);
  const bool keep = !restart && request.allowResume && keepAtMost;
  if (std::error_code error = file.open(
          request.destination,
          keep ? platform::PartialFile::Existing::Keep : platform::PartialFile::Existing::Drop,
          keep ? *keepAtMost : 0)) {
    failWriting(fileText, error.value());
  }
  const uint64_t existing = file.size();
  ContentHash hash(request);
  if (hash.wanted()) hashExisting(file, existing, hash, fileText);
  if (existing > 0 && existing == request.expectedSize) {
    hash.complete();
    return;
  }

  HttpRequest httpRequest;
  httpRequest.method = "GET";
  httpRequest.url = request.url;
  if (request.bypassCaches)
    httpRequest.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  httpRequest.control = &control;
  httpRequest.totalTimeout = request.limits.totalTimeout;
  httpRequest.minimumBytesPerSecond = request.limits.minimumBytesPerSecond;
  httpRequest.minimumRateWindow = request.limits.minimumRateWindow;
  httpRequest.maxRedirects = request.limits.maxRedirects;
  // Stops the transfer itself at the first byte beyond the limit (existing lies below it).
  if (request.sizeLimit != 0) httpRequest.maxBodyBytes = request.sizeLimit - existing;
  if (request.expectedSize > existing)
    httpRequest.expectedBodyBytes = request.expectedSize - existing;
  httpRequest.sinkBufferBytes = hash.bufferBytes();
  if (existing > 0) {
    httpRequest.hasRange = true;
    httpRequest.rangeStart = existing;
  }
  httpRequest.acceptGzip = request.acceptGzip && existing == 0;
  const bool conditional = existing == 0 && !request.ifChanged.empty();
  if (conditional) httpRequest.ifChanged = request.ifChanged;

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
    if (request.sizeLimit != 0 &&
        length > request.sizeLimit - std::min(written, request.sizeLimit)) {
      throw Failure(FailureCode::ReplyTooLarge, "download too large for " + request.url);
    }
    if (control.limiter().bytesPerSecond() != 0 && length > 0) control.limiter().take(length);
    const std::string_view piece(data, length);
    if (std::error_code error = file.append(piece)) failWriting(fileText, error.value());
    hash.update(piece);
    written += length;
    if (onBytes) onBytes(written);
    return true;
  };
  bool received = sendHttpRequest(httpRequest, response, sink);
  if (request.answer) *request.answer = {.notModified = false, .validator = response.validator};
  if (received && conditional && response.status == 304) {
    if (std::error_code error = file.close()) failWriting(fileText, error.value());
    if (request.answer) request.answer->notModified = true;
    return;
  }

  if (existing > 0 && response.status == 200) {
    file.close();
    hash.drop();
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
  if (std::error_code error = file.close()) failWriting(fileText, error.value());
  if (request.expectedSize != 0 && written != request.expectedSize) failIncomplete(request);
  hash.complete();
}

}  // namespace mirel::net
