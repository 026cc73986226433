/*
 * Formats the Range request and checks the 206 answer against it as a state machine. The
 * constructor picks the path: a boundary leaves the reader in Start, a matching Content-Range puts
 * it straight into Body. feed() passes body bytes to the callback in bulk and framing bytes singly
 * to feedByte(), whose startPart() sets offset_ and remaining_ for the next Body stretch. Call
 * finish() after the last piece, because feed() cannot tell that an answer stopped early.
 */
#include "net/byte_ranges.h"

#include <algorithm>

#include "net/header_text.h"

namespace mirel::net {
namespace {

// Decimal digits only, no sign, no overflow.
std::optional<uint64_t> number(std::string_view digits) {
  // Nineteen nines stay below 2^64, so the multiplication below cannot wrap. Leading zeros count
  // towards the 19.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

bool isBoundaryCharacter(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

constexpr size_t kMostBoundary = 70;

}  // namespace

std::string rangeHeader(std::span<const ByteRange> ranges) {
  std::string value = "bytes=";
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) value += ',';
    // The end is inclusive: first 500 with length 100 gives "500-599". A length of 0 would put the
    // end before the start, or wrap it when first is 0 too.
    value += std::to_string(ranges[i].first) + '-' +
             std::to_string(ranges[i].first + ranges[i].length - 1);
  }
  return value;
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
  value = trimmedBlanks(value);
  if (value.size() < 6 || !equalsIgnoringCase(value.substr(0, 6), "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  // With the slash behind the dash, slash - dash - 1 cannot wrap: "0-99/1000" has them at 1 and 4,
  // which leaves the two digits of "99".
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  const std::optional<uint64_t> first = number(value.substr(0, dash));
  const std::optional<uint64_t> last = number(value.substr(dash + 1, slash - dash - 1));
  const std::optional<uint64_t> total = number(value.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last - *first + 1, *total};
}

std::optional<std::string_view> headerIn(std::string_view block, std::string_view name) {
  size_t at = block.find('\n');  // the status line is no header
  // The second condition ends the loop when the block's last byte is a line break. at already
  // points past the current line, so a line without a colon can simply be skipped.
  while (at != std::string_view::npos && at + 1 < block.size()) {
    const size_t start = at + 1;
    at = block.find('\n', start);
    std::string_view line =
        block.substr(start, at == std::string_view::npos ? block.npos : at - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (equalsIgnoringCase(line.substr(0, colon), name))
      return trimmedBlanks(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::optional<std::string> byterangesBoundary(std::string_view contentType) {
  const size_t semicolon = contentType.find(';');
  if (semicolon == std::string_view::npos ||
      !equalsIgnoringCase(trimmedBlanks(contentType.substr(0, semicolon)), "multipart/byteranges"))
    return std::nullopt;
  std::string_view parameters = contentType.substr(semicolon + 1);
  std::optional<std::string> boundary;
  while (!parameters.empty()) {
    // Quotes are ignored when splitting. A quoted boundary containing ';' is cut here and then
    // refused, because its leftover quote is no boundary character.
    const size_t end = parameters.find(';');
    const std::string_view parameter = trimmedBlanks(parameters.substr(0, end));
    parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    if (!equalsIgnoringCase(trimmedBlanks(parameter.substr(0, equals)), "boundary")) continue;
    if (boundary) return std::nullopt;  // two boundaries: which one would the parts use?
    std::string_view text = trimmedBlanks(parameter.substr(equals + 1));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
    } else if (text.find(' ') != std::string_view::npos) {
      return std::nullopt;  // a token has no blanks
    }
    // The trailing blank matters for the quoted form, whose inside is not trimmed. An empty text
    // has to be refused because multipart() reads an empty boundary_ as a single-range answer.
    if (text.empty() || text.size() > kMostBoundary || text.back() == ' ' ||
        !std::all_of(text.begin(), text.end(), isBoundaryCharacter))
      return std::nullopt;
    boundary = std::string(text);
  }
  return boundary;
}

uint64_t mostRangeReplyBytes(std::span<const ByteRange> asked) {
  // Per part "\r\n--" boundary "\r\n" and its headers; then the closing delimiter.
  constexpr uint64_t kPartFrame = 4 + kMostBoundary + 2 + kMostPartHeaderBytes;
  // The closing frame comes to 4 + 70 + 2 + 256 = 332 bytes and a part's frame to 1100, so two
  // ranges of 100 bytes give 332 + 2 * 1200 = 2732.
  uint64_t bytes = 4 + kMostBoundary + 2 + kMostEpilogueBytes;
  for (const ByteRange& range : asked) bytes += range.length + kPartFrame;
  return bytes;
}

RangeReplyReader::RangeReplyReader(std::string_view headers, std::span<const ByteRange> asked,
                                   uint64_t objectSize, Take take)
    : asked_(asked.begin(), asked.end()), objectSize_(objectSize), take_(std::move(take)) {
  if (asked_.empty()) {
    fail("nothing asked for");
    return;
  }
  const std::string_view type = headerIn(headers, "Content-Type").value_or("");
  if (type.size() >= 10 && equalsIgnoringCase(type.substr(0, 10), "multipart/")) {
    const std::optional<std::string> boundary = byterangesBoundary(type);
    if (!boundary) {
      fail("multipart answer without a usable boundary");
      return;
    }
    boundary_ = *boundary;
    delimiter_ = "\r\n--" + boundary_;
    return;
  }
  const std::optional<std::string_view> range = headerIn(headers, "Content-Range");
  const std::optional<ContentRange> parsed = range ? parseContentRange(*range) : std::nullopt;
  // A server may merge ranges: for 0-99 and 500-599, an answer of "bytes 0-599/1000" is refused
  // here, since its length differs from the first range.
  if (!parsed || parsed->total != objectSize_ || parsed->first != asked_[0].first ||
      parsed->length != asked_[0].length) {
    fail("single range answer that is not the first range asked for");
    return;
  }
  offset_ = parsed->first;
  remaining_ = parsed->length;
  state_ = State::Body;
}

bool RangeReplyReader::fail(std::string why) {
  // Keeps the first reason when called again. The constant false result lets callers fail and
  // return in one statement.
  if (state_ != State::Broken) problem_ = std::move(why);
  state_ = State::Broken;
  return false;
}

bool RangeReplyReader::startPart(std::string_view headerBlock) {
  std::optional<ContentRange> range;
  while (!headerBlock.empty()) {
    const size_t end = headerBlock.find("\r\n");
    const std::string_view line = headerBlock.substr(0, end);
    // Relies on the block ending in a blank line, which feedByte() checks before calling;
    // otherwise end could be npos and end + 2 would wrap.
    headerBlock.remove_prefix(end + 2);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("part header line without a name");
    if (!equalsIgnoringCase(line.substr(0, colon), "Content-Range")) continue;
    if (range) return fail("part with two Content-Range lines");
    range = parseContentRange(line.substr(colon + 1));
    if (!range) return fail("part with an unreadable Content-Range");
  }
  if (!range) return fail("part without a Content-Range");
  // done_ is a valid index: AfterDelimiter refuses a further part once done_ equals asked_.size().
  const ByteRange& expected = asked_[done_];
  if (range->total != objectSize_) return fail("part of an object of another size");
  if (range->first != expected.first || range->length != expected.length)
    return fail("part that is not the next range asked for");
  offset_ = range->first;
  remaining_ = range->length;
  state_ = State::Body;
  return true;
}

bool RangeReplyReader::feedByte(char byte) {
  switch (state_) {
    // matched_ is the index of the next delimiter_ byte to compare: after '\r' that is 1, after
    // the first '-' it is 3.
    case State::Start:
      // The first delimiter may come without the line break before it.
      matched_ = byte == '\r' ? 1 : byte == '-' ? 3 : 0;
      if (matched_ == 0) return fail("multipart body that does not start with its boundary");
      state_ = State::Delimiter;
      return true;
    case State::Delimiter:
      // No search or backtracking is needed, since the part's length already fixes where its
      // delimiter begins.
      if (byte != delimiter_[matched_]) return fail("delimiter other than the boundary");
      if (++matched_ == delimiter_.size()) {
        state_ = State::AfterDelimiter;
        pending_.clear();
      }
      return true;
    case State::AfterDelimiter:
      pending_ += byte;
      if (pending_.size() < 2) return true;
      if (pending_ == "\r\n") {
        if (done_ == asked_.size()) return fail("more parts than ranges asked for");
        state_ = State::PartHeaders;
        pending_.clear();
        return true;
      }
      if (pending_ == "--") {
        if (done_ != asked_.size()) return fail("a range asked for is missing");
        state_ = State::Epilogue;
        return true;
      }
      return fail("delimiter followed by other bytes");
    case State::PartHeaders:
      pending_ += byte;
      if (pending_.size() > kMostPartHeaderBytes) return fail("part headers too long");
      // A part without header lines is just this blank line, which the four-byte test below would
      // miss.
      if (pending_ == "\r\n") return fail("part without a Content-Range");
      if (pending_.size() >= 4 && pending_.compare(pending_.size() - 4, 4, "\r\n\r\n") == 0)
        return startPart(pending_);
      return true;
    case State::Epilogue:
      // For a single range, the first surplus byte already breaks the answer.
      if (!multipart()) return fail("more bytes than the range asked for");
      if (++epilogue_ > kMostEpilogueBytes) return fail("too many bytes after the last part");
      return true;
    // feed() handles both states itself before it gets to this function.
    case State::Body:
    case State::Broken: break;
  }
  return fail("internal state");
}

bool RangeReplyReader::feed(std::string_view piece) {
  while (!piece.empty()) {
    if (state_ == State::Broken) return false;
    if (state_ == State::Body) {
      // The minimum is taken in 64 bits, so a long remaining_ is not cut where size_t is narrower.
      const size_t length = static_cast<size_t>(std::min<uint64_t>(remaining_, piece.size()));
      if (length > 0) {
        // The counters move before take_ runs, so if it throws, these bytes count as delivered. If
        // they were the range's last, the next feed() finds length 0 and completes the range
        // below.
        const uint64_t at = offset_;
        offset_ += length;
        remaining_ -= length;
        take_(at, piece.substr(0, length));
        piece.remove_prefix(length);
      }
      // Leaves Body with the last byte instead of waiting for another, so finish() accepts a
      // single range that ends exactly here.
      if (remaining_ == 0) {
        ++done_;
        state_ = multipart() ? State::Delimiter : State::Epilogue;
        matched_ = 0;
      }
      continue;
    }
    if (!feedByte(piece.front())) return false;
    piece.remove_prefix(1);
  }
  return state_ != State::Broken;
}

bool RangeReplyReader::finish() {
  if (state_ == State::Broken) return false;
  if (state_ != State::Epilogue) return fail("answer ended before its last range");
  return true;
}

}  // namespace mirel::net
