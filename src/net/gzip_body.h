// Decodes a gzip body as it arrives, for the curl transport (HttpRequest::acceptGzip): the
// bytes of the wire go in piece by piece, decoded pieces of at most kPieceSize come out, and
// the decoded total never passes the limit, however far the stream would unfold. Several
// gzip members one after another decode as one body, as gzip(1) does.
//
//   const std::string wireBytes = "\x1f\x8b...";  // as the answer's body arrives
//   GzipBody body(/*limit=*/1 << 20);
//   std::string decoded;
//   body.feed(wireBytes, [&](std::string_view piece) { decoded.append(piece); return true; });
//   bool whole = body.state() == GzipBody::State::Going && body.complete();
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mirel::net {

class GzipBody {
 public:
  static constexpr size_t kPieceSize = 64 * 1024;
  enum class State {
    Going,     // nothing wrong so far
    TooLarge,  // the decoded bytes would pass the limit
    Broken,    // not gzip, or damaged
    Stopped,   // the receiver of the decoded pieces said stop
  };
  using Output = std::function<bool(std::string_view piece)>;

  // `limit`: the most decoded bytes accepted; 0 for any number.
  explicit GzipBody(uint64_t limit);
  ~GzipBody();
  GzipBody(const GzipBody&) = delete;
  GzipBody& operator=(const GzipBody&) = delete;

  // Decodes `wire`, handing every decoded piece to `output` at once. False once the state is
  // no longer Going; later calls then do nothing. An exception of `output` passes through
  // and leaves the body unusable.
  bool feed(std::string_view wire, const Output& output);
  State state() const { return state_; }
  // The input so far ends exactly where a gzip member ends.
  bool complete() const { return ended_; }
  uint64_t decodedBytes() const { return decoded_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::unique_ptr<char[]> out_;
  uint64_t limit_;
  uint64_t decoded_ = 0;
  State state_ = State::Going;
  bool ended_ = false;
};

}  // namespace mirel::net
