// Fuzz target: RangeReplyReader (the reader of a server's answer to a request for several byte
// ranges) on any header block and body, fed in pieces of any size. Input: one byte choosing the
// ranges asked for, one byte the piece size, then the header block up to the first "\r\n\r\n"
// (kept), then the body.
//
// Beyond not crashing: bytes are handed over only inside the ranges asked for, in ascending
// order, never twice; nothing is handed over once the reader is broken; an answer the reader
// accepts held exactly its rangesDone() first ranges, all of them when it was multipart.
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "net/byte_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using mirel::net::ByteRange;
  if (size < 2) return 0;
  std::string_view input = mirel::fuzz::asText(data, size);
  const size_t count = static_cast<size_t>(data[0] % 4) + 1;
  const size_t piece = static_cast<size_t>(data[1]) + 1;
  input.remove_prefix(2);
  std::vector<ByteRange> asked;
  for (size_t i = 0; i < count; ++i)
    asked.push_back(ByteRange{10 + 100 * i, 1 + (static_cast<uint64_t>(data[0]) * (i + 3)) % 90});
  const size_t end = input.find("\r\n\r\n");
  const std::string_view headers =
      input.substr(0, end == std::string_view::npos ? input.size() : end + 4);
  const std::string_view body =
      end == std::string_view::npos ? std::string_view() : input.substr(end + 4);

  uint64_t next = 0;
  uint64_t taken = 0;
  bool stopped = false;
  mirel::net::RangeReplyReader reader(
      headers, asked, 1000, [&](uint64_t offset, std::string_view bytes) {
        FUZZ_CHECK(!stopped, "bytes after the reader broke");
        FUZZ_CHECK(offset >= next, std::to_string(offset));
        bool inside = false;
        for (const ByteRange& range : asked)
          inside |= offset >= range.first && offset + bytes.size() <= range.first + range.length;
        FUZZ_CHECK(inside, std::to_string(offset) + "+" + std::to_string(bytes.size()));
        next = offset + bytes.size();
        taken += bytes.size();
      });
  for (size_t at = 0; at < body.size(); at += piece) {
    if (!reader.feed(body.substr(at, piece))) {
      FUZZ_CHECK(reader.broken(), "feed refused without breaking");
      stopped = true;
      break;
    }
  }
  if (stopped || !reader.finish()) {
    FUZZ_CHECK(reader.broken() && !reader.problem().empty(), "a refusal has its reason");
    return 0;
  }
  uint64_t expected = 0;
  for (size_t i = 0; i < reader.rangesDone(); ++i) expected += asked[i].length;
  FUZZ_CHECK(taken == expected, std::to_string(taken));
  FUZZ_CHECK(reader.rangesDone() == (reader.multipart() ? asked.size() : 1),
             std::to_string(reader.rangesDone()));
  return 0;
}
