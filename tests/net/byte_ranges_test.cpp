// Several byte ranges in one request: the answers real servers give (nginx, over HTTP/1.1 and
// HTTP/2 through the transfer pool), read to exactly the bytes asked for, and the broken
// answers a server may send instead, which the reader refuses without handing over a byte
// outside the ranges.
#include "net/byte_ranges.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/run_control.h"
#include "net/transfer_pool.h"
#include "support/file_text.h"
#include "support/nginx_server.h"
#include "support/random_bytes.h"
#include "support/scratch_folder.h"
#include "support/test_http_server.h"

namespace mirel::net {
namespace {

// Both tests of the fixture serve and compare these 300,000 bytes. The tables below spell the size
// into their Content-Range values ("/300000"), so a change here has to be made there too.
const std::string kObject = test::randomBytes(300'000, 11);

// What a reader handed over, checked against the object as it arrives.
struct Taken {
  std::string bytes;
  bool outside = false;  // a byte that is not the object's at its offset or not asked for
  // End offset of the piece before. A piece that starts below it repeats bytes or goes backwards,
  // which collect() counts as outside.
  uint64_t next = 0;
};

// Builds the callback that the reader calls for each piece. It keeps references to both arguments,
// so `taken` and `asked` must live as long as the reader does.
RangeReplyReader::Take collect(Taken& taken, const std::vector<ByteRange>& asked) {
  return [&taken, &asked](uint64_t offset, std::string_view bytes) {
    bool inside = false;
    // A piece has to lie within a single range. With {200000, 99999} and {299999, 1}, ten bytes
    // from offset 299,990 are in neither, although the two ranges touch.
    for (const ByteRange& range : asked)
      inside |= offset >= range.first && offset + bytes.size() <= range.first + range.length;
    // The range test comes first because std::string::compare throws for an offset beyond the end
    // of the string. The ranges asked for lie within the object, so a piece that passed the test
    // can be compared.
    if (!inside || offset < taken.next || kObject.compare(offset, bytes.size(), bytes) != 0)
      taken.outside = true;
    taken.next = offset + bytes.size();
    taken.bytes.append(bytes);
  };
}

// Joins the first `ranges` of the asked ranges. A count below asked.size() describes an answer
// that served only the beginning of the list.
std::string expectedBytes(const std::vector<ByteRange>& asked, size_t ranges) {
  std::string bytes;
  for (size_t i = 0; i < ranges; ++i) bytes += kObject.substr(asked[i].first, asked[i].length);
  return bytes;
}

class ByteRangesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::useTestSystemStore(); }
  void TearDown() override {
    std::string error;
    installProjectCa("", error);
  }
};

TEST_F(ByteRangesTest, NginxAnswersAreReadToExactlyTheRangesAskedFor) {
  const test::TestCertificates& certs = test::testCertificates();
  std::string error;
  // The HTTPS row talks to a server with the projectServer identity, so the CA has to be installed
  // before the first request.
  ASSERT_TRUE(installProjectCa(certs.projectCaPem(), error)) << error;
  test::ScratchFolder folder("ranges-nginx");
  test::writeFile(folder.path() / "object", kObject);
  test::NginxServer plain(folder.path());
  test::NginxServer secure(folder.path(), {.identity = &certs.projectServer});
  // Only the HTTP/2 row uses the pool. Where the transport has none, the test fails at the check
  // below rather than skipping that row.
  std::unique_ptr<TransferPool> pool = makeTransferPool({.connections = 2});
  ASSERT_NE(pool, nullptr);

  const std::vector<ByteRange> one = {{1000, 70'000}};
  // Covers the first byte, the last byte and two ranges that touch at 299,999 without overlapping.
  // They add up to 165,537 bytes and still count as four ranges.
  const std::vector<ByteRange> several = {{0, 1}, {5000, 65'536}, {200'000, 99'999}, {299'999, 1}};
  const struct {
    const char* why;
    bool http2;  // HTTPS through the transfer pool
    const std::vector<ByteRange>& asked;
  } rows[] = {
      {"one range: 206 with Content-Range", false, one},
      {"several ranges: multipart/byteranges", false, several},
      {"several ranges over HTTP/2 streams", true, several},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    RunControl control;
    if (row.http2) control.setTransferPool(pool.get());
    HttpRequest request;
    request.url = (row.http2 ? secure : plain).baseUrl() + "/object";
    request.control = &control;
    request.headers.emplace_back("Range", rangeHeader(row.asked));
    // The limit is worked out from the ranges and must leave room for more than their bytes: a
    // multipart body also carries delimiters and part headers.
    request.maxBodyBytes = mostRangeReplyBytes(row.asked);
    HttpResponse response;
    Taken taken;
    std::optional<RangeReplyReader> reader;
    ASSERT_TRUE(sendHttpRequest(request, response, [&](const char* data, size_t length) {
      // The reader needs the header block of the answer, which is there once the first piece of
      // the body arrives. An answer without any body would leave `reader` empty, which the ASSERT
      // after the request catches.
      if (!reader)
        reader.emplace(response.headers.at(0).second, row.asked, kObject.size(),
                       collect(taken, row.asked));
      // The reader's verdict is also the return value for the transfer, so both learn of a refused
      // piece at once.
      return reader->feed(std::string_view(data, length));
    })) << response.error;
    EXPECT_EQ(response.status, 206);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->finish()) << reader->problem();
    EXPECT_EQ(reader->multipart(), row.asked.size() > 1);
    EXPECT_EQ(reader->rangesDone(), row.asked.size());
    EXPECT_FALSE(taken.outside);
    EXPECT_TRUE(taken.bytes == expectedBytes(row.asked, row.asked.size()));
  }
  // Only the last row asks the secure server, so its newest log entry shows that this row really
  // travelled over HTTP/2.
  EXPECT_EQ(secure.accessLog().back().protocol, "HTTP/2.0");
}

TEST_F(ByteRangesTest, BrokenAnswersAreRefusedWithoutAByteOutsideTheRanges) {
  // The ranges end at 1099, 6999 and 9499, with gaps between them, so a byte too many at the end
  // of any of them falls outside.
  const std::vector<ByteRange> asked = {{100, 1000}, {5000, 2000}, {9000, 500}};
  // Takes the first and last offset, both inclusive, as Content-Range writes them, while `asked`
  // holds offset and length: {100, 1099} here is {100, 1000} there.
  const auto ranges = [](std::initializer_list<std::pair<uint64_t, uint64_t>> list) {
    std::vector<test::TestRange> result;
    for (const auto& [first, last] : list) result.push_back({first, last});
    return result;
  };
  // Gives the header block and body of a multipart answer. The parts are free to differ from
  // `asked`, which is how most of the refused rows come about.
  const auto multipart = [&](const std::vector<test::TestRange>& parts,
                             const std::string& boundary = "00000000000000000042") {
    const test::TestResponse answer = test::multipartRanges(kObject, parts, boundary);
    return std::make_pair(
        "HTTP/1.1 206 Partial Content\r\nContent-Type: " + answer.headers.at(0).second + "\r\n\r\n",
        answer.body);
  };
  // Content-Length follows the real size of the body. A body that is too short or too long
  // therefore contradicts only its Content-Range, and the reader has to notice that itself.
  const auto single = [](const std::string& contentRange, std::string body) {
    return std::make_pair("HTTP/1.1 206 Partial Content\r\nContent-Range: " + contentRange +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n",
                          body);
  };
  const auto good = multipart(ranges({{100, 1099}, {5000, 6999}, {9000, 9499}}));
  const std::string type = "multipart/byteranges; boundary=00000000000000000042";
  std::string otherBoundary = good.second;
  // Replaces the first match only: the opening delimiter ends in 0043, while the later ones and
  // the header keep 0042.
  otherBoundary.replace(otherBoundary.find("0042"), 4, "0043");
  std::string twoRanges = good.second;
  // The added line names the same range that the first part is meant to carry, so even two lines
  // that agree are refused.
  twoRanges.insert(twoRanges.find("Content-Range"), "Content-Range: bytes 100-1099/300000\r\n");
  std::string longHeaders = good.second;
  longHeaders.insert(longHeaders.find("Content-Range"),
                     "X-Pad: " + std::string(1100, 'p') + "\r\n");
  std::string longEpilogue = good.second + std::string(300, '\n');
  // All three parts are complete here and only the end of the closing delimiter is gone, so
  // nothing but finish() can tell that the answer is cut off.
  std::string unclosed = good.second.substr(0, good.second.size() - 4);
  // MIME allows text before the first delimiter, but this reader accepts at most the line break
  // that the second row leaves out.
  std::string preamble = "hello" + good.second;

  const struct {
    const char* why;
    std::pair<std::string, std::string> answer;  // header block, body
    bool usable;
    // One range answering the first of three is usable with a count of 1, so a caller has to look
    // at rangesDone() before it takes the whole list as served.
    size_t rangesDone;  // when usable
  } rows[] = {
      {"all parts as asked", good, true, 3},
      {"the first delimiter right at the start", {good.first, good.second.substr(2)}, true, 3},
      {"a quoted boundary",
       {"HTTP/2 206\r\ncontent-type: multipart/byteranges; "
        "boundary=\"00000000000000000042\"\r\n\r\n",
        good.second},
       true,
       3},
      {"one range answering the first of several",
       single("bytes 100-1099/300000", kObject.substr(100, 1000)), true, 1},
      {"delimiters with another boundary than the header's", {good.first, otherBoundary}, false, 0},
      {"a multipart type without a boundary",
       {"HTTP/1.1 206\r\nContent-Type: multipart/byteranges\r\n\r\n", good.second},
       false,
       0},
      {"a part missing", multipart(ranges({{100, 1099}, {9000, 9499}})), false, 0},
      {"the last part missing", multipart(ranges({{100, 1099}, {5000, 6999}})), false, 0},
      {"parts out of order", multipart(ranges({{5000, 6999}, {100, 1099}, {9000, 9499}})), false,
       0},
      {"overlapping parts", multipart(ranges({{100, 1099}, {1000, 6999}, {9000, 9499}})), false, 0},
      {"a part larger than asked", multipart(ranges({{100, 1099}, {5000, 7999}, {9000, 9499}})),
       false, 0},
      {"a part more than asked",
       multipart(ranges({{100, 1099}, {5000, 6999}, {9000, 9499}, {10000, 10099}})), false, 0},
      {"a part of an object of another size",
       {good.first,
        [&] {
          std::string body = good.second;
          // Both texts have seven characters, so the body keeps its length. Only the first match
          // changes, which gives the first part a total that differs from the object size known to
          // the reader.
          body.replace(body.find("/300000"), 7, "/300001");
          return body;
        }()},
       false,
       0},
      {"two Content-Range lines in a part", {good.first, twoRanges}, false, 0},
      {"part headers beyond their bound", {good.first, longHeaders}, false, 0},
      {"bytes before the first delimiter", {good.first, preamble}, false, 0},
      {"too much after the closing delimiter", {good.first, longEpilogue}, false, 0},
      {"no closing delimiter", {good.first, unclosed}, false, 0},
      {"one range that is not the first asked",
       single("bytes 5000-6999/300000", kObject.substr(5000, 2000)), false, 0},
      {"one range covering several asked",
       single("bytes 100-9499/300000", kObject.substr(100, 9400)), false, 0},
      {"one range with more bytes than it names",
       single("bytes 100-1099/300000", kObject.substr(100, 1001)), false, 0},
      {"one range cut short", single("bytes 100-1099/300000", kObject.substr(100, 999)), false, 0},
      {"an unknown total", single("bytes 100-1099/*", kObject.substr(100, 1000)), false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Whole, and a byte at a time: where the pieces end must not matter.
    for (const size_t piece : {row.answer.second.size(), size_t{1}}) {
      Taken taken;
      // A reader is good for one answer, so each pass gets a fresh one, along with an empty Taken.
      RangeReplyReader reader(row.answer.first, asked, kObject.size(), collect(taken, asked));
      bool fed = true;
      // Feeding stops at the first refusal. substr() shortens the last piece by itself when fewer
      // than `piece` bytes are left.
      for (size_t at = 0; fed && at < row.answer.second.size(); at += piece)
        fed = reader.feed(std::string_view(row.answer.second).substr(at, piece));
      // finish() is asked only when every piece was accepted. It finds what no single piece can
      // show, such as a missing last part or a body cut short at 999 of 1,000 bytes.
      const bool usable = fed && reader.finish();
      EXPECT_EQ(usable, row.usable) << reader.problem();
      EXPECT_EQ(reader.broken(), !row.usable);
      // Holds for refused answers too: parts handed over before the fault showed must still be
      // bytes of the object from the ranges asked for.
      EXPECT_FALSE(taken.outside);
      if (usable) {
        EXPECT_EQ(reader.rangesDone(), row.rangesDone);
        EXPECT_TRUE(taken.bytes == expectedBytes(asked, row.rangesDone));
      }
    }
  }
}

TEST(ByteRangeHeaders, RangeAndContentRangeAndBoundaryAreReadStrictly) {
  const std::vector<ByteRange> asked = {{0, 10}, {100, 1}};
  // The header names the last offset, not the length: {0, 10} becomes 0-9 and the single byte
  // {100, 1} becomes 100-100.
  EXPECT_EQ(rangeHeader(asked), "bytes=0-9,100-100");

  // The parsed form has offset, length and total, so "5-5/6" gives {5, 1, 6}. The last row's end
  // offset does not fit into 64 bits and must be refused, not wrapped around.
  const struct {
    const char* value;
    std::optional<ContentRange> expected;
  } contentRanges[] = {
      {"bytes 0-9/10", ContentRange{0, 10, 10}},
      {" bytes 5-5/6 ", ContentRange{5, 1, 6}},
      {"bytes 9-0/10", std::nullopt},   // backwards
      {"bytes 0-10/10", std::nullopt},  // past the end
      {"bytes -1-9/10", std::nullopt},
      {"bytes 0-9/*", std::nullopt},
      {"bytes */10", std::nullopt},
      {"items 0-9/10", std::nullopt},
      {"bytes 0-99999999999999999999/1", std::nullopt},  // overflows
  };
  for (const auto& row : contentRanges) {
    SCOPED_TRACE(row.value);
    const std::optional<ContentRange> got = parseContentRange(row.value);
    // ASSERT rather than EXPECT, because the block below reads row.expected whenever `got` holds a
    // value.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (got) {
      EXPECT_EQ(got->first, row.expected->first);
      EXPECT_EQ(got->length, row.expected->length);
      EXPECT_EQ(got->total, row.expected->total);
    }
  }

  // Letter case of the media type does not matter, and a space is allowed only inside quotes. An
  // empty boundary, a second one or a line break in it makes the type unusable.
  const struct {
    const char* type;
    std::optional<std::string> boundary;
  } types[] = {
      {"multipart/byteranges; boundary=00000000000000000001", "00000000000000000001"},
      {"Multipart/ByteRanges;boundary=\"a b\"", "a b"},
      {"multipart/byteranges; charset=x; boundary=abc", "abc"},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"multipart/byteranges; boundary=", std::nullopt},
      {"multipart/byteranges; boundary=a b", std::nullopt},
      {"multipart/byteranges; boundary=a; boundary=b", std::nullopt},
      {"multipart/byteranges; boundary=a\r\nb", std::nullopt},
  };
  for (const auto& row : types) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(byterangesBoundary(row.type), row.boundary);
  }
  // MIME limits a boundary to 70 characters, so 71 is the shortest one that is too long.
  EXPECT_EQ(byterangesBoundary("multipart/byteranges; boundary=" + std::string(71, 'b')),
            std::nullopt);
  // The name is found whatever its case, and the spaces on both sides of the value are dropped.
  EXPECT_EQ(headerIn("HTTP/2 206\r\ncontent-range:  bytes 0-1/2 \r\n\r\n", "Content-Range"),
            std::optional<std::string_view>("bytes 0-1/2"));
}

}  // namespace
}  // namespace mirel::net
