#include "launcher/crash/crash_reports.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/file_content.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/private_folder.h"

namespace mirel::launcher {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kClientFolderName = "mirel-client";
constexpr const char* kConsentFileName = "crash-consent.txt";
// The consent is one short word; more than this is not read.
constexpr size_t kConsentReadLimit = 4096;

// False also when the status cannot be asked for: a folder being written is looked at again
// on the next scan. Links count as present, so a planted marker can only hide a report.
bool presentNow(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::file_status(platform::entryType(path, error))) && !error;
}

// Only what the client itself wrote: a link could point the upload at any file of the player.
bool regularFileNow(const fs::path& path) {
  std::error_code error;
  return platform::entryType(path, error) == fs::file_type::regular && !error;
}

bool realFolderNow(const fs::path& path) {
  std::error_code error;
  return platform::entryType(path, error) == fs::file_type::directory && !error;
}

// A marker goes only into a real report folder directly below a real "crashes" folder, never
// through a link to somewhere else.
void writeMarker(const fs::path& reportDir, const char* name) {
  const fs::path root = reportDir.parent_path();
  if (root.filename() != "crashes" || !realFolderNow(root) || !realFolderNow(reportDir)) return;
  platform::writeFileAtomically(platform::defaultFileSystem(), reportDir / name, "1\n");
}

// Steps 3 to 6 of the scan for one folder; false when it is not pending.
bool readPendingReport(const fs::path& dir, CrashReport& report) {
  if (presentNow(dir / "uploaded.flag") || presentNow(dir / "discarded.flag")) return false;
  fs::path meta = dir / "meta.json";
  fs::path minidump = dir / "minidump.dmp";
  fs::path coreinfo = dir / "coreinfo.txt";
  if (!regularFileNow(meta)) return false;
  bool hasMinidump = regularFileNow(minidump);
  if (!hasMinidump && !regularFileNow(coreinfo)) return false;
  report.dir = dir;
  report.dumpPath = hasMinidump ? minidump : coreinfo;
  report.metaPath = meta;
  report.crashUtc = platform::pathToUtf8(dir.filename());
  std::string text;
  if (platform::readSmallFile(meta, kCrashMetaLimit, &text, platform::LinkRule::Refuse) !=
      platform::SmallFileRead::Ok) {
    return true;  // listed all the same, with what is known
  }
  report.buildId = readMetaString(text, "buildId");
  report.clientVersion = readMetaString(text, "clientVersion");
  report.exceptionCode = readMetaString(text, "exceptionCode");
  if (std::string crashUtc = readMetaString(text, "crashUtc"); !crashUtc.empty()) {
    report.crashUtc = crashUtc;
  }
  return true;
}

std::string dumpEvent(const Json& event) {
  return event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::optional<fs::path> clientDataDir() {
  // As for the launcher's own folder: a shared temporary folder would let other users plant
  // reports and consent, so without a home folder there is none.
  std::optional<fs::path> root = platform::userDataRoot();
  if (!root) return std::nullopt;
  return *root / kClientFolderName;
}

std::vector<CrashReport> scanCrashReports(const fs::path& clientDataDir) {
  std::vector<CrashReport> reports;
  if (clientDataDir.empty()) return reports;
  fs::path root = clientDataDir / "crashes";
  if (!realFolderNow(root)) return reports;  // absent, or a link to somewhere else
  std::error_code error;
  fs::directory_iterator walk(root, error);
  if (error) return reports;  // absent or unreadable: nothing to list
  for (fs::directory_iterator end; walk != end; walk.increment(error)) {
    if (error) break;
    std::error_code statusError;
    if (platform::entryType(*walk, statusError) != fs::file_type::directory || statusError)
      continue;
    CrashReport report;
    if (readPendingReport(walk->path(), report)) reports.push_back(std::move(report));
  }
  std::sort(reports.begin(), reports.end(),
            [](const CrashReport& a, const CrashReport& b) { return a.dir < b.dir; });
  return reports;
}

std::string readMetaString(std::string_view text, std::string_view key) {
  std::string quotedKey = "\"" + std::string(key) + "\"";
  size_t at = text.find(quotedKey);
  if (at == std::string_view::npos) return {};
  size_t colon = text.find(':', at + quotedKey.size());
  if (colon == std::string_view::npos) return {};
  size_t open = text.find('"', colon + 1);
  if (open == std::string_view::npos) return {};
  size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

std::string readCrashConsent(const fs::path& clientDataDir) {
  if (clientDataDir.empty()) return "ask";
  std::string content;
  platform::SmallFileRead read =
      platform::readSmallFile(clientDataDir / kConsentFileName, kConsentReadLimit, &content);
  if (read != platform::SmallFileRead::Ok) return "ask";
  std::istringstream words(content);
  std::string word;
  words >> word;
  if (word == "always" || word == "never" || word == "ask") return word;
  return "ask";
}

void writeCrashConsent(const fs::path& clientDataDir, const std::string& value) {
  if (clientDataDir.empty()) return;
  std::error_code error;
  fs::create_directories(clientDataDir, error);
  platform::writeFileAtomically(platform::defaultFileSystem(), clientDataDir / kConsentFileName,
                                value);
}

void markCrashUploaded(const fs::path& reportDir) { writeMarker(reportDir, "uploaded.flag"); }

void markCrashDiscarded(const fs::path& reportDir) { writeMarker(reportDir, "discarded.flag"); }

std::string buildCrashPendingEvent(const std::string& crashUploadUrl,
                                   const fs::path& clientDataDir) {
  if (crashUploadUrl.empty()) return R"({"type":"crash.pending","consent":"ask","reports":[]})";
  Json reports = Json::array();
  for (const CrashReport& report : scanCrashReports(clientDataDir)) {
    reports.push_back({{"dir", platform::pathToUtf8(report.dir)},
                       {"buildId", report.buildId},
                       {"clientVersion", report.clientVersion},
                       {"exceptionCode", report.exceptionCode},
                       {"crashUtc", report.crashUtc}});
  }
  Json event = {{"type", "crash.pending"},
                {"consent", readCrashConsent(clientDataDir)},
                {"reports", std::move(reports)}};
  return dumpEvent(event);
}

}  // namespace mirel::launcher
