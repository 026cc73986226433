/*
 * Sends a report in three stages: local checks, the exchange, and the reading of the answer.
 * uploadCrashReport gives up before any network use when the URL, the meta text or the dump is
 * unusable. Otherwise it frames the adjusted meta text as head, adds a fixed tail, announces the
 * sum of the three lengths, and lets CrashBodyReader feed the transport piece by piece. The reply
 * is parsed only after a 2xx status, so a failure carries no id or signature.
 */
#include "launcher/crash/crash_upload.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "net/http_client.h"
#include "platform/file_content.h"

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int32_t kConnectSeconds = 20;
constexpr int32_t kTransferSeconds = 120;
constexpr std::chrono::seconds kRateWindow{30};

CrashUploadResult failure(const char* code, std::string text, int32_t status = 0) {
  CrashUploadResult result;
  result.code = code;
  result.message = std::move(text);
  result.status = status;
  return result;
}

// Hands out head, the dump file's first `dumpSize` bytes, then tail.
class CrashBodyReader {
 public:
  // dump must not be null, since its size is read here. dumpLeft_ relies on dump_ being declared
  // before it, as members are initialised in declaration order.
  CrashBodyReader(std::string head, std::unique_ptr<platform::RegularFileReader> dump,
                  std::string tail)
      : head_(std::move(head)),
        dump_(std::move(dump)),
        dumpLeft_(dump_->size()),
        tail_(std::move(tail)) {}

  // A call serves one section only, so it may fill less than capacity. With a head of 300 bytes, a
  // dump of 1000 and a capacity of 800, full reads produce 300, 800 and 200, then comes the tail;
  // later calls return true with produced at 0. False means the body cannot be completed.
  bool read(char* buffer, size_t capacity, size_t& produced) {
    produced = 0;
    if (headSent_ < head_.size()) {
      produced = copyFrom(head_, headSent_, buffer, capacity);
      return true;
    }
    if (dumpLeft_ > 0) {
      // Capping at dumpLeft_ keeps a dump that grew meanwhile from adding bytes beyond the
      // announced length.
      size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, dumpLeft_));
      int64_t got = dump_->read(buffer, want);
      if (got <= 0) return false;  // the dump ended before the length announced
      produced = static_cast<size_t>(got);
      dumpLeft_ -= produced;
      return true;
    }
    produced = copyFrom(tail_, tailSent_, buffer, capacity);
    return true;
  }

 private:
  static size_t copyFrom(const std::string& text, size_t& sent, char* buffer, size_t capacity) {
    size_t count = std::min(capacity, text.size() - sent);
    text.copy(buffer, count, sent);
    sent += count;
    return count;
  }

  std::string head_;
  size_t headSent_ = 0;
  std::unique_ptr<platform::RegularFileReader> dump_;
  uint64_t dumpLeft_;
  std::string tail_;
  size_t tailSent_ = 0;
};

// Fields of another type are ignored: {"id": 7} leaves id empty. The non-throwing parse yields a
// discarded value for bad JSON, which is not an object.
void readReply(const std::string& body, CrashUploadResult& result) {
  Json reply = Json::parse(body, nullptr, false);
  if (!reply.is_object()) return;  // not JSON: still a success, without id and signature
  if (auto id = reply.find("id"); id != reply.end() && id->is_string())
    result.id = id->get<std::string>();
  if (auto signature = reply.find("signature");
      signature != reply.end() && signature->is_string()) {
    result.signature = signature->get<std::string>();
  }
}

}  // namespace

// Counts open brackets without checking that they pair up; malformed text is left to the parser.
// With limit 1, "[1]" passes and "[[1]]" fails at the second bracket.
bool jsonNestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Stray closers at depth 0 are ignored; a negative depth would let later text nest deeper
      // than limit.
      --depth;
    }
  }
  return true;
}

std::string buildCrashMetaPart(const std::string& metaText, bool includeAccount,
                               const std::string& accountName) {
  // The parser copes with any depth, but serialising and freeing recurse once per level.
  if (!jsonNestingWithin(metaText, kCrashMetaDepthLimit)) return metaText;
  // Parsing throws on malformed text, and dump() throws on invalid UTF-8, which accountName could
  // bring in; both fall back to the original text.
  try {
    Json meta = Json::parse(metaText);
    if (!meta.is_object()) return metaText;
    bool withAccount = includeAccount && !accountName.empty();
    // Assignment replaces values already in the file, so without withAccount a name stored there
    // is blanked.
    meta["includeAccount"] = withAccount;
    meta["accountName"] = withAccount ? accountName : std::string();
    return meta.dump();
  } catch (const std::exception&) {
    return metaText;
  }
}

// kCrashBoundary itself begins with four dashes and each delimiter line adds two, so those lines
// start with six. The empty line after the part headers separates them from the content.
std::string crashBodyHead(const std::string& metaPart) {
  const std::string boundary = kCrashBoundary;
  return "--" + boundary + "\r\n" +
         "Content-Disposition: form-data; name=\"meta\"; filename=\"meta.json\"\r\n" +
         "Content-Type: application/json\r\n\r\n" + metaPart + "\r\n" + "--" + boundary + "\r\n" +
         "Content-Disposition: form-data; name=\"dump\"; filename=\"minidump.dmp\"\r\n" +
         "Content-Type: application/octet-stream\r\n\r\n";
}

// The leading CR LF belongs to the delimiter, not to the dump, and the closing "--" marks the end
// of the form.
std::string crashBodyTail() { return "\r\n--" + std::string(kCrashBoundary) + "--\r\n"; }

CrashUploadResult uploadCrashReport(const std::string& url, const CrashReport& report,
                                    bool includeAccount, const std::string& accountName,
                                    const net::RunControl* control) {
  if (url.empty()) return failure(kCrashNoUploadUrl, "Keine Crash-Upload-URL konfiguriert.");
  std::string metaText;
  if (platform::readSmallFile(report.metaPath, kCrashMetaLimit, &metaText,
                              platform::LinkRule::Refuse) != platform::SmallFileRead::Ok ||
      metaText.empty()) {
    return failure(kCrashMetaMissing, "meta.json fehlt.");
  }
  std::unique_ptr<platform::RegularFileReader> dump =
      platform::openRegularFile(report.dumpPath, platform::LinkRule::Refuse, nullptr);
  if (!dump || dump->size() == 0) return failure(kCrashDumpMissing, "Dump-Datei leer oder fehlt.");
  const uint64_t dumpSize = dump->size();
  // A dump of exactly 256 MiB still passes. To finish within the 20 minutes it must average about
  // 218 KiB per second.
  if (dumpSize > kCrashDumpLimit) {
    return failure(kCrashDumpTooLarge, "Dump-Datei zu groß zum Senden (über " +
                                           std::to_string(kCrashDumpLimit / (1024 * 1024)) +
                                           " MiB).");
  }
  std::string head = crashBodyHead(buildCrashMetaPart(metaText, includeAccount, accountName));
  std::string tail = crashBodyTail();
  // head and tail are copied because their sizes are needed below; dump is moved, so dumpSize had
  // to be taken earlier. Shared ownership keeps the lambda copyable.
  auto reader = std::make_shared<CrashBodyReader>(head, std::move(dump), tail);

  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.contentType = "multipart/form-data; boundary=" + std::string(kCrashBoundary);
  request.bodyLength = head.size() + dumpSize + tail.size();
  request.bodyReader = [reader](char* buffer, size_t capacity, size_t& produced) {
    return reader->read(buffer, capacity, produced);
  };
  request.connectTimeoutSeconds = kConnectSeconds;
  request.receiveTimeoutSeconds = kTransferSeconds;
  request.totalTimeout = kCrashUploadDeadline;
  request.minimumBytesPerSecond = kCrashMinimumRate;
  request.minimumRateWindow = kRateWindow;
  request.maxBodyBytes = kCrashReplyLimit;
  request.control = control;
  net::HttpResponse response;
  bool exchanged = false;
  try {
    exchanged = sendHttpRequest(request, response);
  } catch (const std::exception&) {
    exchanged = false;
  }
  if (!exchanged) {
    return failure(kCrashNetwork, response.error.empty() ? "HTTP fehlgeschlagen." : response.error,
                   response.status);
  }
  if (response.status < 200 || response.status > 299) {
    return failure(kCrashHttpStatus, "Server antwortete " + std::to_string(response.status),
                   response.status);
  }
  CrashUploadResult result;
  result.status = response.status;
  readReply(response.body, result);
  return result;
}

}  // namespace mirel::launcher
