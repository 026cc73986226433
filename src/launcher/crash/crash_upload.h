// Uploading one crash report to the crash collection service as a multipart form.
//
// The body is "meta" (the report's "meta.json", with the account fields set) and "dump" (the
// dump file, always named "minidump.dmp"), with a fixed boundary and CR LF line ends. The
// dump is streamed from disk while it is sent, so a large dump is never held in memory; its
// length is taken when the upload starts, and a dump that shrinks meanwhile fails the upload.
// Meta and dump are opened without following links and only as regular files. A report counts
// as uploaded only when the service answered with a 2xx status; the caller marks it then, so an
// interrupted upload leaves the report pending.
//
// Blocks the calling thread (the launcher's crash thread, never the window's) for at most
// kCrashUploadDeadline; a service that takes less than kCrashMinimumRate over a window of
// 30 s, or answers with more than kCrashReplyLimit, ends it sooner, and so does a cancel of
// `control`. Never throws.
//
//   auto send = [](const CrashReport& report) {
//     CrashUploadResult result = uploadCrashReport("https://crash.example/up", report, false, "");
//     if (result.ok()) markCrashUploaded(report.dir);
//   };
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/crash/crash_reports.h"
#include "launcher/errors.h"
#include "net/run_control.h"

namespace mirel::launcher {

inline constexpr const char kCrashBoundary[] = "----mirelCrashBoundary7MA4YWxk";
// A longer reply from the service ends the upload as failed.
inline constexpr size_t kCrashReplyLimit = 64 * 1024;
// A larger dump is not sent (the report stays pending until the player dismisses it).
inline constexpr uint64_t kCrashDumpLimit = 256ull * 1024 * 1024;
// "meta.json" nested deeper than this is sent as it is, without the account fields.
inline constexpr int kCrashMetaDepthLimit = 64;
// The whole upload of one report, connecting included.
inline constexpr std::chrono::minutes kCrashUploadDeadline{20};
// Bytes per second averaged over 30 s below which the upload is given up.
inline constexpr uint64_t kCrashMinimumRate = 1024;

// Codes beside the German text of a failed upload.
inline constexpr const char kCrashNoUploadUrl[] = "no_upload_url";
inline constexpr const char kCrashMetaMissing[] = "meta_missing";
inline constexpr const char kCrashDumpMissing[] = "dump_missing";
inline constexpr const char kCrashDumpTooLarge[] = "dump_too_large";
inline constexpr const char kCrashNetwork[] = "network";
inline constexpr const char kCrashHttpStatus[] = "http_status";

// The launcher's outcome (a code above and the German text when it failed) with what the
// service answered.
struct CrashUploadResult : Outcome {
  int32_t status = 0;     // HTTP status; 0 without a status line
  std::string id;         // the service's id for the report
  std::string signature;  // as the service returned it
};

// The meta part: "meta.json" parsed, "includeAccount" and "accountName" set (true and the
// name only when both are given, else false and ""), serialised compactly with sorted keys.
// A text that does not parse as a JSON object, or is nested deeper than kCrashMetaDepthLimit,
// is used unchanged.
std::string buildCrashMetaPart(const std::string& metaText, bool includeAccount,
                               const std::string& accountName);

// The bytes before the dump and after it; the body is head + dump + tail.
std::string crashBodyHead(const std::string& metaPart);
std::string crashBodyTail();

// Whether no array or object in `text` lies deeper than `limit` (strings are skipped). Works on
// any bytes without recursion, so it can run before a parser that recurses.
bool jsonNestingWithin(std::string_view text, int limit);

// The upload itself (see above). `control`, when given, cancels it from another thread
// ("network" with the transport's text).
CrashUploadResult uploadCrashReport(const std::string& url, const CrashReport& report,
                                    bool includeAccount, const std::string& accountName,
                                    const net::RunControl* control = nullptr);

}  // namespace mirel::launcher
