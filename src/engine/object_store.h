// Objects on the server and the staging folder in the installation, and the worker step that
// fetches one object into staging and checks its hash.
//
// Every file content of a channel lies once on the server, as "objects/" + its SHA-256. An
// object is fetched straight into the staging folder under the relative path of the file it
// becomes (no cache); applying moves it into the installation later. The fetch step runs on
// the update run's worker threads, several at a time, each on its own job.
//
//   auto fetchOne = [](net::RunControl& control, ProgressCallback emitLocked) {
//     FetchContext context{.channelUrl = "https://cdn.example/live", .installDir = "/opt/mirel",
//                          .control = &control, .emit = std::move(emitLocked)};
//     UpdateJob job{.sha256 = "ab12", .size = 4096, .path = "data/a.pak"};
//     fetchObject(context, job);  // throws a Failure on cancel, download failure, hash mismatch
//   };
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/progress_event.h"
#include "net/download.h"
#include "platform/file_system.h"

namespace mirel::engine {

// One object to fetch. The job list of a run keeps creation order and each path once.
struct UpdateJob {
  std::string sha256;
  uint64_t size = 0;
  std::string path;         // relative to the installation, as in the manifest
  bool executable = false;  // the manifest entry asks for the execute bit
};

// joinUrl(channelUrl, "objects/" + sha256): exactly one "/" between the two.
std::string objectUrl(std::string_view channelUrl, std::string_view sha256);

// InstallationLayout(installDir).stagingFolder(), for the fetch step.
std::filesystem::path stagingDir(const std::filesystem::path& installDir);

// The download of one object: the request, the run's control, and where its byte counts go.
using ObjectDownload =
    std::function<void(const net::DownloadRequest&, net::RunControl&, const net::ByteProgress&)>;

// What the fetch step needs from its run. All members are shared by the run's workers.
struct FetchContext {
  std::string channelUrl;
  std::filesystem::path installDir;
  // The run's control: its cancel decides, its pause is waited out here (reported through the
  // pause report the run installed) and inside the download.
  net::RunControl* control = nullptr;
  // The run's event emitter (serialised by the run's event lock); may be empty.
  ProgressCallback emit;
  // Download progress events, called straight from the downloading worker; may be empty.
  ProgressCallback progress;
  // The download itself; empty means downloadFile. A caller can put retries in here.
  ObjectDownload download;
  platform::FileSystem* fs = nullptr;  // null means the real file system
  // The limits of each object download (minimum rate, redirects), and the size limit of an
  // object whose manifest entry has no "size".
  net::TransferLimits limits{};
  uint64_t unsizedObjectLimit = 0;
  // The worker's hash queue, or null. When set, the step returns once the download is written,
  // and steps 3 to 5 run on the queue's thread when the hash is ready; their failure comes
  // out of the queue (throwIfFailed, finish). Not shared: each worker has its own. Only with a
  // download that passes the request on to downloadFile, which queues the check.
  net::FileHashQueue* hashQueue = nullptr;
  // Called after step 5, on the thread that checked the object; may be empty.
  std::function<void()> checked;
};

// The worker step for one job:
//   1. wait while paused (WaitingPoint::Run); throw "download cancelled" (Cancelled) when
//      the run is cancelled;
//   2. download objectUrl(channel, sha256) to stagingDir/path with the job's size and resume
//      allowed (a partial file is continued, a complete one is used without a request), each
//      byte count going to `progress` as a Download event (downloadProgressEvent);
//   3. emit Verify (file = job path, job size / job size, "sha256");
//   4. take the staged file's hash (computed by the download as the bytes arrived, or read
//      from the file when the download did not provide it); throw "object hash mismatch for " +
//      path + " (got " + hash + ")" (HashMismatch) when it differs, after deleting the staged file;
//   5. when the job is executable, set the staged file's execute bit (FileSystem on failure).
// Download failures propagate unchanged. Thread-safe for distinct jobs.
// With a hash queue, steps 3 to 5 and `checked` run there (see hashQueue).
void fetchObject(const FetchContext& context, const UpdateJob& job);

}  // namespace mirel::engine
