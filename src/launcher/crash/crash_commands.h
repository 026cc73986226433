// What the pages' crash commands ("crash.consent", "crash.upload", "crash.dismiss") and the
// automatic upload after "ready" do, over the functions of crash_reports.h and crash_upload.h.
//
// The uploads block the calling thread (the launcher's crash thread, never the window's) and
// stop between reports once `control` is cancelled; consent and dismiss only write small
// files. The caller passes the settings' upload URL and the client data folder, and sends the
// "crash.pending" event (buildCrashPendingEvent) itself after each command. Never throws
// except from the caller's emit function.
//
//   auto upload = [](const std::string& url, const std::filesystem::path& clientData,
//                    const std::string& dir, const net::RunControl& control) {
//     auto emit = [](std::string event) { /* postToUi */ };
//     uploadCrashReportsOnCommand(url, clientData, dir, false, "always", "", emit, &control);
//     emit(buildCrashPendingEvent(url, clientData));
//   };
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "launcher/crash/crash_upload.h"
#include "net/run_control.h"

namespace mirel::launcher {

// "crash.uploadResult" for one report: compact, keys in ascending order.
std::string buildCrashUploadResultEvent(const CrashUploadResult& result,
                                        const std::filesystem::path& reportDir);

// "crash.consent": stores `consent`, "ask" when empty, otherwise unchecked.
void storeCrashConsentOnCommand(const std::filesystem::path& clientDataDir,
                                const std::string& consent);

// "crash.upload": the pending report whose folder text equals `dir` (the first match), or
// every pending report when `dir` is empty; `emitResult` gets one "crash.uploadResult" text
// each; "uploaded.flag" only after the service confirmed. `accountName` is the signed-in
// user's name, empty when signed out. After at least one success with `consent` exactly
// "always" that consent is stored.
void uploadCrashReportsOnCommand(const std::string& crashUploadUrl,
                                 const std::filesystem::path& clientDataDir, const std::string& dir,
                                 bool includeAccount, const std::string& consent,
                                 const std::string& accountName,
                                 const std::function<void(std::string)>& emitResult,
                                 const net::RunControl* control = nullptr);

// "crash.dismiss": "discarded.flag" for the report whose folder text equals `dir` (the first
// match), or for every pending report when `dir` is empty.
void dismissCrashReportsOnCommand(const std::filesystem::path& clientDataDir,
                                  const std::string& dir);

// After "ready": with the stored consent "always" uploads every pending report without
// account (no result events), marks the confirmed ones, and returns true (the caller then
// sends "crash.pending" once more); otherwise false and nothing happens.
bool uploadCrashReportsAfterReady(const std::string& crashUploadUrl,
                                  const std::filesystem::path& clientDataDir,
                                  const net::RunControl* control = nullptr);

}  // namespace mirel::launcher
