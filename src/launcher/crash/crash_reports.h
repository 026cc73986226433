// Crash reports the game client left in its data folder: finding the pending ones, the
// player's upload consent, and the two marker files the launcher adds.
//
// The client writes a folder per crash below "<client data folder>/crashes" with "meta.json"
// and "minidump.dmp" (or "coreinfo.txt"). A report is pending until the launcher writes
// "uploaded.flag" or "discarded.flag" into it. The consent ("always", "never", "ask") is the
// one word of "crash-consent.txt" beside "crashes", shared with the client. The launcher only
// reads the client's files; it writes the markers and the consent file, each through the
// crash-safe write path, and ignores failures to write them (the report stays pending).
//
// Only what the client wrote counts: "crashes", the report folders, "meta.json" and the dump
// must be real folders and regular files, never links (a link could send any file of the
// player to the service, or put a marker anywhere). Markers are written only into a real
// report folder directly below a real "crashes" folder.
//
// Runs on the launcher's crash thread (or the UI thread, for the pending event and dismiss);
// the client may be writing a folder at the same moment, so a report is listed only once
// "meta.json" and a dump exist, and a folder that cannot be read is skipped. No function here
// throws.
//
//   std::optional<std::filesystem::path> clientData = clientDataDir();
//   if (!clientData) return;  // no client folder, no reports
//   for (const CrashReport& report : scanCrashReports(*clientData)) markCrashDiscarded(report.dir);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::launcher {

// "meta.json" is read only up to this size; a larger one counts as unreadable.
inline constexpr size_t kCrashMetaLimit = 1024 * 1024;

struct CrashReport {
  std::filesystem::path dir;
  std::filesystem::path dumpPath;  // "minidump.dmp", else "coreinfo.txt"
  std::filesystem::path metaPath;
  std::string buildId;
  std::string clientVersion;
  std::string exceptionCode;
  std::string crashUtc;  // the folder's name when "meta.json" gives none
};

// "mirel-client" below the user's data root (platform::userDataRoot, the launcher's own data
// folder rule); none when the user
// has no home folder at all. Does not create it. Every function below treats an empty folder
// path as "no client data folder": nothing listed, consent "ask", nothing written.
std::optional<std::filesystem::path> clientDataDir();

// The pending reports below `clientDataDir` / "crashes", sorted by folder path.
std::vector<CrashReport> scanCrashReports(const std::filesystem::path& clientDataDir);

// A plain text search: the first quoted text after the first ":" that follows "\"" key "\"".
// No escapes. Empty when any piece is missing.
std::string readMetaString(std::string_view text, std::string_view key);

// "always", "never" or "ask" exactly as stored; "ask" for anything else or any failure.
std::string readCrashConsent(const std::filesystem::path& clientDataDir);

// Stores `value` (unchecked) as "crash-consent.txt", creating the folder. Errors are ignored.
void writeCrashConsent(const std::filesystem::path& clientDataDir, const std::string& value);

// Write "uploaded.flag" / "discarded.flag" ("1" and a line end) into the report folder, when
// it is a real folder directly below a real "crashes" folder. Errors are ignored.
void markCrashUploaded(const std::filesystem::path& reportDir);
void markCrashDiscarded(const std::filesystem::path& reportDir);

// The "crash.pending" event. Without an upload URL exactly
// {"type":"crash.pending","consent":"ask","reports":[]}, with no scan and no consent read.
std::string buildCrashPendingEvent(const std::string& crashUploadUrl,
                                   const std::filesystem::path& clientDataDir);

}  // namespace mirel::launcher
