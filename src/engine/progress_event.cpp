/*
 * Builds a Download report from a request and a byte count, keeping no state between calls.
 */
#include "engine/progress_event.h"

#include "platform/paths.h"

namespace mirel::engine {

ProgressEvent downloadProgressEvent(const net::DownloadRequest& request, uint64_t bytesDone) {
  ProgressEvent event;
  event.kind = ProgressKind::Download;
  event.file = platform::pathToGenericUtf8(request.destination);
  event.bytesDone = bytesDone;
  // With expectedSize 0, 500 bytes done reads as 500 of 500, and 0 done leaves the total 0.
  event.bytesTotal = request.expectedSize != 0 ? request.expectedSize : bytesDone;
  event.message = request.url;
  return event;
}

}  // namespace mirel::engine
