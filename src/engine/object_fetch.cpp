// The worker step declared in object_store.h: fetch one object into staging and check it.
#include "engine/object_store.h"

#include <stdexcept>

#include "engine/installed_state.h"
#include "engine/manifest.h"
#include "platform/paths.h"

namespace mirel::launcher {
namespace {

bool cancelled(const DownloadControl& control) {
  return control.cancelFlag != nullptr && control.cancelFlag->load();
}

void emitVerify(const FetchContext& context, const UpdateJob& job) {
  if (!context.emit) return;
  ProgressEvent event;
  event.kind = static_cast<int32_t>(ProgressKind::Verify);
  event.file = job.path;
  event.bytesDone = job.size;
  event.bytesTotal = job.size;
  event.message = "sha256";
  context.emit(event);
}

}  // namespace

void fetchObject(const FetchContext& context, const UpdateJob& job) {
  if (context.control == nullptr) throw std::logic_error("fetchObject needs a DownloadControl");
  DownloadControl& control = *context.control;
  if (context.waitWhilePaused) context.waitWhilePaused();
  if (cancelled(control)) throw std::runtime_error("download cancelled");

  DownloadRequest request;
  request.url = objectUrl(context.channelUrl, job.sha256);
  request.destination = resolveReleasePath(stagingDir(context.installDir), job.path);
  request.expectedSize = job.size;
  request.allowResume = true;
  if (context.download) {
    context.download(request, control);
  } else {
    downloadFile(request, control);
  }

  emitVerify(context, job);
  std::string actual = sha256File(request.destination);
  if (actual != job.sha256) {
    throw std::runtime_error("object hash mismatch for " + job.path + " (got " + actual + ")");
  }
  if (job.executable) {
    platform::FileSystem& fileSystem =
        context.fs != nullptr ? *context.fs : platform::defaultFileSystem();
    if (std::error_code ec = fileSystem.makeExecutable(request.destination)) {
      throw std::runtime_error("cannot make " + platform::pathToUtf8(request.destination) +
                               " executable: " + ec.message());
    }
  }
}

}  // namespace mirel::launcher
