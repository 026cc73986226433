// The worker step declared in object_store.h: fetch one object into staging and check it.
#include "engine/object_store.h"

#include <stdexcept>

#include "engine/installed_state.h"
#include "engine/manifest.h"
#include "platform/failure.h"
#include "platform/paths.h"

namespace mirel::launcher {
namespace {

using platform::Failure;
using platform::FailureCode;

void emitVerify(const FetchContext& context, const UpdateJob& job) {
  if (!context.emit) return;
  ProgressEvent event;
  event.kind = ProgressKind::Verify;
  event.file = job.path;
  event.bytesDone = job.size;
  event.bytesTotal = job.size;
  event.message = "sha256";
  context.emit(event);
}

}  // namespace

void fetchObject(const FetchContext& context, const UpdateJob& job) {
  if (context.control == nullptr) throw std::logic_error("fetchObject needs a RunControl");
  RunControl& control = *context.control;
  control.waitWhilePaused(WaitingPoint::Run);
  control.throwIfCancelled();

  DownloadRequest request;
  request.url = objectUrl(context.channelUrl, job.sha256);
  request.destination = resolveReleasePath(stagingDir(context.installDir), job.path);
  request.expectedSize = job.size;
  request.allowResume = true;
  request.limits = context.limits;
  if (job.size == 0) request.sizeLimit = context.unsizedObjectLimit;
  ByteProgress onBytes;
  if (context.progress) {
    onBytes = [&](uint64_t bytesDone) { context.progress(downloadProgressEvent(request, bytesDone)); };
  }
  if (context.download) {
    context.download(request, control, onBytes);
  } else {
    downloadFile(request, control, onBytes);
  }

  emitVerify(context, job);
  std::string actual = sha256File(request.destination);
  if (actual != job.sha256) {
    throw Failure(FailureCode::HashMismatch,
                  "object hash mismatch for " + job.path + " (got " + actual + ")");
  }
  if (job.executable) {
    platform::FileSystem& fileSystem =
        context.fs != nullptr ? *context.fs : platform::defaultFileSystem();
    if (std::error_code ec = fileSystem.makeExecutable(request.destination)) {
      throw Failure(FailureCode::FileSystem,
                    "cannot make " + platform::pathToUtf8(request.destination) +
                        " executable: " + ec.message(),
                    ec.value());
    }
  }
}

}  // namespace mirel::launcher
