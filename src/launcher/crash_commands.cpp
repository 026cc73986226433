/*
 * Carries out the pages' requests on crash reports and answers through postEvent. Upload and
 * dismiss scan the client data folder afresh, narrow the list with matches() and mark the reports
 * dealt with. Nothing is kept in memory between calls: consent and marks on disk carry the state,
 * so the closing pending event is posted after those writes.
 */
#include "launcher/crash_commands.h"

#include <nlohmann/json.hpp>

#include "platform/paths.h"

namespace mirel::launcher {
namespace {

using Json = nlohmann::json;

// Compares exact text, so a trailing slash or another spelling of the same folder does not match.
bool matches(const CrashReport& report, const std::string& dir) {
  return dir.empty() || platform::pathToUtf8(report.dir) == dir;
}

}  // namespace

void postCrashPending(const CrashCommandContext& context) {
  context.postEvent(buildCrashPendingEvent(context.crashUploadUrl, context.clientDataDir));
}

std::string buildCrashUploadResultEvent(const CrashUploadResult& result,
                                        const std::filesystem::path& reportDir) {
  Json event = {{"type", "crash.uploadResult"}, {"ok", result.ok},
                {"status", result.status},      {"id", result.id},
                {"signature", result.signature}, {"error", result.error},
                {"dir", platform::pathToUtf8(reportDir)}};
  // The replace handler swaps invalid UTF-8, possible in a folder name, for U+FFFD; the default
  // handler would throw.
  return event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void runCrashConsentCommand(const CrashCommandContext& context, const std::string& consent) {
  writeCrashConsent(context.clientDataDir, consent.empty() ? "ask" : consent);
  postCrashPending(context);
}

void runCrashUploadCommand(const CrashCommandContext& context, const std::string& dir,
                           bool includeAccount, const std::string& consent,
                           const std::string& accountName) {
  bool anyUploaded = false;
  for (const CrashReport& report : scanCrashReports(context.clientDataDir)) {
    if (!matches(report, dir)) continue;
    CrashUploadResult result =
        uploadCrashReport(context.crashUploadUrl, report, includeAccount, accountName);
    context.postEvent(buildCrashUploadResultEvent(result, report.dir));
    if (result.ok) {
      markCrashUploaded(report.dir);
      anyUploaded = true;
    }
    // A named report ends the loop whether or not its upload worked; with an empty dir a failure
    // does not stop the rest.
    if (!dir.empty()) break;
  }
  if (anyUploaded && consent == "always") writeCrashConsent(context.clientDataDir, "always");
  postCrashPending(context);
}

void runCrashDismissCommand(const CrashCommandContext& context, const std::string& dir) {
  for (const CrashReport& report : scanCrashReports(context.clientDataDir)) {
    if (!matches(report, dir)) continue;
    markCrashDiscarded(report.dir);
    if (!dir.empty()) break;
  }
  postCrashPending(context);
}

void uploadCrashReportsAfterReady(const CrashCommandContext& context) {
  postCrashPending(context);
  if (readCrashConsent(context.clientDataDir) != "always") return;
  // Uploads run one after another, each with its own 20-minute deadline, so three reports can
  // block for up to an hour.
  for (const CrashReport& report : scanCrashReports(context.clientDataDir)) {
    if (uploadCrashReport(context.crashUploadUrl, report, false, "").ok) markCrashUploaded(report.dir);
  }
  postCrashPending(context);
}

}  // namespace mirel::launcher
