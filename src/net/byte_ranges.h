// Several byte ranges of one object in one request: the Range header that asks for them, and a
// strict reader of the 206 answer, whether it carries one range (Content-Range among the
// headers) or several (multipart/byteranges). Transport-neutral: it sees the raw header block
// and the body pieces as either HTTP client hands them over.
//
// Answers come from servers not to be trusted: each part must be exactly the next range asked
// for, in order, with a Content-Range naming the object's size; part headers are bounded, and
// the body holds nothing beside the parts and their delimiters (plus a short epilogue). Anything
// else makes the reader broken: the caller stops the transfer and asks another way. A single
// 206 range answers the first range asked for, so a server without multipart still serves the
// first range of a request for several.
//
//   const ByteRange asked[] = {{0, 100}, {500, 100}};
//   const std::string range = rangeHeader(asked);  // "bytes=0-99,500-599"
//   RangeReplyReader reader("HTTP/1.1 206\r\nContent-Range: bytes 0-99/1000\r\n\r\n", asked, 1000,
//                           [](uint64_t, std::string_view) {});
//   [[maybe_unused]] const bool usable = reader.feed(std::string(100, 'x')) && reader.finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::net {

struct ByteRange {
  uint64_t first = 0;
  uint64_t length = 0;  // at least 1
};

// "bytes=A-B,C-D" for ranges that are ascending, not overlapping and not empty.
std::string rangeHeader(std::span<const ByteRange> ranges);

struct ContentRange {
  uint64_t first = 0;
  uint64_t length = 0;
  uint64_t total = 0;
};

// "bytes FIRST-LAST/TOTAL" with decimal digits only, FIRST <= LAST < TOTAL; nullopt for
// anything else (an unknown total "*" too).
std::optional<ContentRange> parseContentRange(std::string_view value);

// The value of the first header called `name` in a raw header block (status line first, lines
// ending in CRLF or LF), ASCII case ignored, blanks around the value trimmed; nullopt when none.
std::optional<std::string_view> headerIn(std::string_view block, std::string_view name);

// The boundary of "multipart/byteranges; boundary=B" (B a token or a quoted string without
// escapes, 1 to 70 of the characters RFC 2046 allows); nullopt for any other type.
std::optional<std::string> byterangesBoundary(std::string_view contentType);

// Most bytes of one part's header block; real servers send two short lines.
inline constexpr size_t kMostPartHeaderBytes = 1024;
// Most bytes after the closing delimiter (nginx sends a line break).
inline constexpr size_t kMostEpilogueBytes = 256;

// The most a well-formed answer for `asked` can be: the ranges plus their delimiters and
// bounded part headers. For HttpRequest::maxBodyBytes.
uint64_t mostRangeReplyBytes(std::span<const ByteRange> asked);

class RangeReplyReader {
 public:
  // Bytes of the object at `offset`, in ascending order, never outside the ranges asked for.
  // May throw; the exception leaves feed().
  using Take = std::function<void(uint64_t offset, std::string_view bytes)>;

  // `headers` is the raw header block of a 206 answer; `asked` as sent (ascending, not
  // overlapping); `objectSize` the size every Content-Range must name.
  RangeReplyReader(std::string_view headers, std::span<const ByteRange> asked, uint64_t objectSize,
                   Take take);

  // The next piece of the body; false once the answer is broken (nothing more is taken).
  bool feed(std::string_view piece);
  // After the last piece: true when the answer ended well-formed; rangesDone() then says how
  // many of the asked ranges it held (all of them for multipart, the first for a single range).
  bool finish();

  bool broken() const { return state_ == State::Broken; }
  bool multipart() const { return !boundary_.empty(); }
  size_t rangesDone() const { return done_; }
  // Why it is broken, in English, for logs; empty otherwise.
  const std::string& problem() const { return problem_; }

 private:
  enum class State { Start, Delimiter, AfterDelimiter, PartHeaders, Body, Epilogue, Broken };

  bool fail(std::string why);
  bool startPart(std::string_view headerBlock);
  bool feedByte(char byte);

  std::vector<ByteRange> asked_;
  uint64_t objectSize_;
  Take take_;
  std::string boundary_;   // empty for a single-range answer
  std::string delimiter_;  // "\r\n--" + boundary
  State state_ = State::Start;
  size_t matched_ = 0;      // of delimiter_ (or of the two bytes after it)
  std::string pending_;     // part headers, or the two bytes after a delimiter
  uint64_t offset_ = 0;     // of the next body byte in the object
  uint64_t remaining_ = 0;  // of the current range's body
  size_t done_ = 0;
  size_t epilogue_ = 0;
  std::string problem_;
};

}  // namespace mirel::net
