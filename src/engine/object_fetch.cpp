// The worker step declared in object_store.h: fetch one object into staging and check it.
#include "engine/object_store.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/hex.h"
#include "engine/installed_state.h"
#include "engine/release/manifest.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/sha256.h"

namespace mirel::engine {
namespace {

using platform::Failure;
using platform::FailureCode;

// Steps 3 to 5 for a staged object whose hash is `actual`.
void checkObject(const ProgressCallback& emit, platform::FileSystem* fs,
                 const std::function<void()>& checked, const UpdateJob& job,
                 const std::filesystem::path& staged, const std::string& actual) {
  if (emit) {
    ProgressEvent event;
    event.kind = ProgressKind::Verify;
    event.file = job.path;
    event.bytesDone = job.size;
    event.bytesTotal = job.size;
    event.message = "sha256";
    emit(event);
  }
  if (actual != job.sha256) {
    // Bytes that failed their check are no prefix worth continuing; a failed run keeps the rest.
    platform::FileSystem& fileSystem = fs != nullptr ? *fs : platform::defaultFileSystem();
    fileSystem.remove(staged);
    throw Failure(FailureCode::HashMismatch,
                  "object hash mismatch for " + job.path + " (got " + actual + ")");
  }
  if (job.executable) {
    platform::FileSystem& fileSystem = fs != nullptr ? *fs : platform::defaultFileSystem();
    if (std::error_code ec = fileSystem.makeExecutable(staged)) {
      throw Failure(FailureCode::FileSystem,
                    "cannot make " + platform::pathToUtf8(staged) + " executable: " + ec.message(),
                    ec.value());
    }
  }
  if (checked) checked();
}

}  // namespace

void fetchObject(const FetchContext& context, const UpdateJob& job) {
  if (context.control == nullptr) throw std::logic_error("fetchObject needs a RunControl");
  net::RunControl& control = *context.control;
  control.waitWhilePaused(net::WaitingPoint::Run);
  control.throwIfCancelled();

  net::DownloadRequest request;
  request.url = objectUrl(context.channelUrl, job.sha256);
  request.destination = resolveReleasePath(stagingDir(context.installDir), job.path);
  request.expectedSize = job.size;
  request.allowResume = true;
  std::optional<platform::Sha256::Digest> digest;
  if (context.hashQueue != nullptr) {
    request.hashQueue = context.hashQueue;
    // Runs after this step has returned: it holds copies, not references into it.
    request.check = [emit = context.emit, fs = context.fs, checked = context.checked, job,
                     staged = request.destination](const platform::Sha256::Digest& hash) {
      checkObject(emit, fs, checked, job, staged, toHex(hash.data(), hash.size()));
    };
  } else {
    request.contentDigest = &digest;
  }
  request.limits = context.limits;
  if (job.size == 0) request.sizeLimit = context.unsizedObjectLimit;
  net::ByteProgress onBytes;
  if (context.progress) {
    onBytes = [&](uint64_t bytesDone) {
      context.progress(downloadProgressEvent(request, bytesDone));
    };
  }
  if (context.download) {
    context.download(request, control, onBytes);
  } else {
    downloadFile(request, control, onBytes);
  }
  if (context.hashQueue != nullptr) return;

  // The download hashed the bytes as they arrived; a download put in by the caller may not.
  const std::string actual =
      digest ? toHex(digest->data(), digest->size()) : sha256File(request.destination);
  checkObject(context.emit, context.fs, context.checked, job, request.destination, actual);
}

}  // namespace mirel::engine
