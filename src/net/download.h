// Fetching one URL into one file: resume by Range, restart when the server ignores the
// range, the run's pause and cancel, its bandwidth limit shared by all downloads of the run,
// a size check, a byte count after every piece written, and on request the content's SHA-256.
//
// Every failure is a platform::Failure whose text names the URL or the file: Cancelled,
// HttpStatus (detail: the status), IncompleteBody, FileSystem, ReplyTooLarge (beyond
// sizeLimit), or the transport's own code (Transport, also for the deadline and
// the minimum rate; Certificate, PolicyRefused, TooManyRedirects). A failed or cancelled download
// leaves its partial file for the next attempt. Downloads run on the update run's thread and
// workers, all sharing the run's RunControl; the transport knows bytes only, the engine makes
// events.
//
//   RunControl control;
//   uint64_t shown = 0;
//   downloadFile({.url = "https://cdn.example/objects/ab12", .destination = "a.part"}, control,
//                [&](uint64_t bytesDone) { shown = bytesDone; });  // throws Failure
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/file_hash_queue.h"
#include "net/http_client.h"
#include "net/run_control.h"
#include "platform/sha256.h"

namespace mirel::net {

// The transport's deadline, minimum rate and redirects for the request (HttpRequest), for a
// server that must not be trusted with the time; each off at 0.
struct TransferLimits {
  std::chrono::milliseconds totalTimeout{0};
  uint64_t minimumBytesPerSecond = 0;
  std::chrono::milliseconds minimumRateWindow{0};
  int32_t maxRedirects = 0;
};

// What a download learnt of the server's answer besides the bytes.
struct DownloadAnswer {
  bool notModified = false;  // a 304 to DownloadRequest::ifChanged
  Validator validator;       // the answer's ETag and Last-Modified
};

struct DownloadRequest {
  std::string url;
  std::filesystem::path destination;
  uint64_t expectedSize = 0;  // 0 = unknown, any length up to sizeLimit accepted
  bool allowResume = true;
  // When set, receives the SHA-256 of the whole file once the download succeeded, computed as
  // the bytes arrive (bytes kept from an earlier attempt are read back and hashed first), so
  // nobody reads the file again to check it. Untouched when the download fails.
  std::optional<platform::Sha256::Digest>* contentDigest = nullptr;
  // Instead of contentDigest: the bytes go to this worker's hash queue as they arrive, and
  // once the download succeeded `check` is queued there for the digest of the whole file; the
  // download returns without waiting for it. A failed download drops its bytes from the queue.
  FileHashQueue* hashQueue = nullptr;
  FileHashQueue::Check check{};
  // 0 = none. Otherwise the file may not grow beyond this many bytes: a server that sends
  // more fails the download with ReplyTooLarge ("download too large for <url>"), the bytes up
  // to the limit kept like any partial file (a partial file already at the limit is started
  // over). For files whose size nobody announced (theme pictures, the manifest, objects
  // without "size"). The transport stops reading at the first byte beyond it.
  uint64_t sizeLimit = 0;
  TransferLimits limits{};
  // Ask every cache on the way for the origin's answer ("Cache-Control: no-cache",
  // "Pragma: no-cache"); for a second look at a manifest whose signature did not match.
  bool bypassCaches = false;
  // Asks the server whether the file is still the one these validators came with (a request
  // that continues a partial file never asks). A 304 then ends the download without a failure
  // and with an empty file; a 304 to a request that asked nothing fails like any other status.
  Validator ifChanged{};
  DownloadAnswer* answer = nullptr;  // when set, filled once the server answered
  // Asks for the file gzip-compressed (HttpRequest::acceptGzip), for a text that compresses
  // well and is fetched whole (the manifest); the file, sizeLimit and contentDigest see the
  // decoded bytes. A request that continues a partial file never asks: its range would
  // count in the encoded bytes.
  bool acceptGzip = false;
};

// Called on the downloading thread after every piece written, with the bytes now in the
// file (resumed bytes included; back to the first piece's size when the download starts
// over). Parallel downloads call theirs concurrently.
using ByteProgress = std::function<void(uint64_t bytesDone)>;

// Entry used by every caller. Waits while paused (quietly, WaitingPoint::Transfer) before the
// request and between pieces; throws Cancelled before the start and between pieces.
void downloadFile(const DownloadRequest& request, RunControl& control,
                  const ByteProgress& onBytes = {});

// `restart`: ignore any partial file and start from byte 0 (only passed by itself).
void downloadFileImpl(const DownloadRequest& request, RunControl& control,
                      const ByteProgress& onBytes, bool restart);

}  // namespace mirel::net
