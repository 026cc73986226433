#include "net/gzip_body.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace mirel::net {

struct GzipBody::Stream {
  z_stream z{};
  bool ready = false;
  ~Stream() {
    if (ready) inflateEnd(&z);
  }
};

GzipBody::GzipBody(uint64_t limit) : stream_(std::make_unique<Stream>()), limit_(limit) {
  // 16 + the largest window: a gzip wrapper only (no raw deflate, no zlib header).
  if (inflateInit2(&stream_->z, 16 + MAX_WBITS) == Z_OK) {
    stream_->ready = true;
  } else {
    state_ = State::Broken;
  }
}

GzipBody::~GzipBody() = default;

bool GzipBody::feed(std::string_view wire, const Output& output) {
  if (state_ != State::Going) return false;
  if (!out_) out_.reset(new char[kPieceSize]);
  z_stream& z = stream_->z;
  // zlib takes a non-const pointer but never writes through next_in.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(wire.data()));
  z.avail_in = static_cast<uInt>(wire.size());
  while (z.avail_in > 0 || !ended_) {
    if (ended_) {
      // Another member follows the one that ended.
      if (inflateReset(&z) != Z_OK) {
        state_ = State::Broken;
        return false;
      }
      ended_ = false;
    }
    z.next_out = reinterpret_cast<Bytef*>(out_.get());
    z.avail_out = static_cast<uInt>(kPieceSize);
    const int result = inflate(&z, Z_NO_FLUSH);
    const size_t produced = kPieceSize - z.avail_out;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      state_ = State::Broken;
      return false;
    }
    if (produced > 0) {
      if (limit_ != 0 && produced > limit_ - std::min(decoded_, limit_)) {
        state_ = State::TooLarge;
        return false;
      }
      decoded_ += produced;
      if (!output(std::string_view(out_.get(), produced))) {
        state_ = State::Stopped;
        return false;
      }
    }
    if (result == Z_STREAM_END) {
      ended_ = true;
      continue;
    }
    // No room was needed and no input is left: wait for more of the wire.
    if (z.avail_in == 0 && produced < kPieceSize) break;
    if (result == Z_BUF_ERROR && produced == 0) break;
  }
  return true;
}

}  // namespace mirel::net
