/*
 * Carries out the pages' crash commands against the crash folder on disk. Upload and dismiss each
 * start from a fresh scanCrashReports list and narrow it with matches, so nothing is remembered
 * between calls. A marker written by one command takes that report out of the next scan, while a
 * failed upload leaves no marker and is tried again later.
 */
#include "launcher/crash/crash_commands.h"

#include <nlohmann/json.hpp>

#include "platform/paths.h"

namespace mirel::launcher {
namespace {

using Json = nlohmann::json;

// Compares text, not paths: `dir` must be spelled as pathToUtf8 gives it, so an added trailing
// slash matches nothing.
bool matches(const CrashReport& report, const std::string& dir) {
  return dir.empty() || platform::pathToUtf8(report.dir) == dir;
}

}  // namespace

std::string buildCrashUploadResultEvent(const CrashUploadResult& result,
                                        const std::filesystem::path& reportDir) {
  Json event = {{"type", "crash.uploadResult"},
                {"ok", result.ok()},
                {"status", result.status},
                {"id", result.id},
                {"signature", result.signature},
                {"error", result.message},
                {"dir", platform::pathToUtf8(reportDir)}};
  // With `replace`, invalid UTF-8 in a message or folder name becomes U+FFFD; the default handler
  // would throw.
  return event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void storeCrashConsentOnCommand(const std::filesystem::path& clientDataDir,
                                const std::string& consent) {
  writeCrashConsent(clientDataDir, consent.empty() ? "ask" : consent);
}

void uploadCrashReportsOnCommand(const std::string& crashUploadUrl,
                                 const std::filesystem::path& clientDataDir, const std::string& dir,
                                 bool includeAccount, const std::string& consent,
                                 const std::string& accountName,
                                 const std::function<void(std::string)>& emitResult,
                                 const net::RunControl* control) {
  bool anyUploaded = false;
  for (const CrashReport& report : scanCrashReports(clientDataDir)) {
    if (control != nullptr && control->cancelled()) break;
    if (!matches(report, dir)) continue;
    CrashUploadResult result =
        uploadCrashReport(crashUploadUrl, report, includeAccount, accountName, control);
    emitResult(buildCrashUploadResultEvent(result, report.dir));
    if (result.ok()) {
      markCrashUploaded(report.dir);
      anyUploaded = true;
    }
    // A named report ends the loop even if its upload failed; with `dir` empty, later reports
    // still get their turn.
    if (!dir.empty()) break;
  }
  // Runs after a cancel too: if the first of three uploads succeeds and the second is cancelled,
  // "always" is still stored.
  if (anyUploaded && consent == "always") writeCrashConsent(clientDataDir, "always");
}

void dismissCrashReportsOnCommand(const std::filesystem::path& clientDataDir,
                                  const std::string& dir) {
  for (const CrashReport& report : scanCrashReports(clientDataDir)) {
    if (!matches(report, dir)) continue;
    markCrashDiscarded(report.dir);
    if (!dir.empty()) break;
  }
}

bool uploadCrashReportsAfterReady(const std::string& crashUploadUrl,
                                  const std::filesystem::path& clientDataDir,
                                  const net::RunControl* control) {
  if (readCrashConsent(clientDataDir) != "always") return false;
  for (const CrashReport& report : scanCrashReports(clientDataDir)) {
    if (control != nullptr && control->cancelled()) break;
    if (uploadCrashReport(crashUploadUrl, report, false, "", control).ok())
      markCrashUploaded(report.dir);
  }
  // True means consent was given, even if there were no reports or every upload failed.
  return true;
}

}  // namespace mirel::launcher
