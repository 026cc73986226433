// Uploading one crash report to the crash collection service as a multipart form.
//
// The body is "meta" (the report's "meta.json", with the account fields set) and "dump" (the
// dump file, always named "minidump.dmp"), with a fixed boundary and CR LF line ends. The
// dump is streamed from disk while it is sent, so a large dump is never held in memory; its
// length is taken when the upload starts, and a dump that shrinks meanwhile fails the upload.
// A report counts as uploaded only when the service answered with a 2xx status; the caller
// marks it then, so an interrupted upload leaves the report pending.
//
// Blocks the calling thread (the thread of the pages' commands) for up to 20 s to connect and
// 120 s without progress while sending or receiving. Never throws.
//
//   CrashUploadResult result = uploadCrashReport(settings.crashUploadUrl, report, false, "");
//   if (result.ok) markCrashUploaded(report.dir);
#pragma once

#include <cstdint>
#include <string>

#include "launcher/crash/crash_reports.h"

namespace mirel::launcher {

inline constexpr const char kCrashBoundary[] = "----mirelCrashBoundary7MA4YWxk";
// The service's reply is read up to this size; the rest is not kept.
inline constexpr size_t kCrashReplyLimit = 64 * 1024;

// Codes beside the German text of a failed upload.
inline constexpr const char kCrashNoUploadUrl[] = "no_upload_url";
inline constexpr const char kCrashMetaMissing[] = "meta_missing";
inline constexpr const char kCrashDumpMissing[] = "dump_missing";
inline constexpr const char kCrashNetwork[] = "network";
inline constexpr const char kCrashHttpStatus[] = "http_status";

struct CrashUploadResult {
  bool ok = false;
  int32_t status = 0;     // HTTP status; 0 without a status line
  std::string id;         // the service's id for the report
  std::string signature;  // as the service returned it
  std::string error;      // German text
  std::string code;       // one of the codes above; empty when ok
};

// The meta part: "meta.json" parsed, "includeAccount" and "accountName" set (true and the
// name only when both are given, else false and ""), serialised compactly with sorted keys.
// A text that does not parse as a JSON object is used unchanged.
std::string buildCrashMetaPart(const std::string& metaText, bool includeAccount,
                               const std::string& accountName);

// The bytes before the dump and after it; the body is head + dump + tail.
std::string crashBodyHead(const std::string& metaPart);
std::string crashBodyTail();

// The upload itself (see above).
CrashUploadResult uploadCrashReport(const std::string& url, const CrashReport& report,
                                    bool includeAccount, const std::string& accountName);

}  // namespace mirel::launcher
