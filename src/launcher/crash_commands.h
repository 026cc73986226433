// The pages' crash commands ("crash.consent", "crash.upload", "crash.dismiss") and the
// automatic upload after "ready", over the functions of crash_reports.h and crash_upload.h.
//
// Each runs on the thread that handles the pages' commands and blocks it while uploading. The
// caller passes the settings' upload URL, the client data folder and a way to post an event
// text; the events are "crash.pending" and, per report uploaded on a command,
// "crash.uploadResult". Never throws except from postEvent.
//
//   CrashCommandContext context{settings.crashUploadUrl, clientDataDir(), post};
//   runCrashUploadCommand(context, command.dir, command.includeAccount, command.consent, user);
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "launcher/crash_upload.h"

namespace mirel::launcher {

struct CrashCommandContext {
  std::string crashUploadUrl;
  std::filesystem::path clientDataDir;
  std::function<void(const std::string&)> postEvent;
};

// Posts the "crash.pending" event.
void postCrashPending(const CrashCommandContext& context);

// "crash.uploadResult" for one report: compact, keys in ascending order.
std::string buildCrashUploadResultEvent(const CrashUploadResult& result,
                                        const std::filesystem::path& reportDir);

// "crash.consent": stores `consent` ("ask" when empty, otherwise unchecked), then posts.
void runCrashConsentCommand(const CrashCommandContext& context, const std::string& consent);

// "crash.upload": the pending report whose folder text equals `dir` (the first match), or
// every pending report when `dir` is empty; one "crash.uploadResult" each, "uploaded.flag"
// after each success. `accountName` is the signed-in user's name, empty when signed out.
// After at least one success with `consent` exactly "always" the consent is stored. Posts.
void runCrashUploadCommand(const CrashCommandContext& context, const std::string& dir,
                           bool includeAccount, const std::string& consent,
                           const std::string& accountName);

// "crash.dismiss": "discarded.flag" for the report whose folder text equals `dir` (the first
// match), or for every pending report when `dir` is empty. Posts.
void runCrashDismissCommand(const CrashCommandContext& context, const std::string& dir);

// On "ready": posts; with consent "always" uploads every pending report without account
// (no result events), marks the successful ones and posts again.
void uploadCrashReportsAfterReady(const CrashCommandContext& context);

}  // namespace mirel::launcher
