#include "engine/apply_staging.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "engine/installation_layout.h"
#include "engine/installed_state.h"
#include "engine/object_store.h"
#include "engine/pending_item_check.h"
#include "engine/release/release_path.h"
#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program_names.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kWaitChecks = 600;
constexpr std::chrono::milliseconds kWaitStep{100};

// Any entry counts, whatever its type; a failed query counts as present so that the
// fallbacks are tried rather than skipped.
bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

std::string withForwardSlashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// Moves the target aside so the new file can take its name; used when the target can be
// neither overwritten nor deleted (a running program on systems that lock it).
bool replaceThroughAlt(const fs::path& source, const fs::path& target,
                       platform::FileSystem& fileSystem) {
  fs::path alt = InstallationLayout::asideOf(target);
  fileSystem.remove(alt);
  if (fileSystem.rename(target, alt)) return false;
  if (!fileSystem.rename(source, target)) return true;
  fileSystem.rename(alt, target);
  return false;
}

// False when the file cannot be opened or read (a folder opens here but cannot be read).
bool readWhole(const fs::path& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  try {
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;
  }
  return !in.bad();
}

void waitForProcess(platform::ProcessId pid, const ProcessWait& wait) {
  for (int check = 0; check < kWaitChecks; ++check) {
    bool alive = wait.isAlive ? wait.isAlive(pid) : isProcessAlive(pid);
    if (!alive) return;
    if (wait.sleep) {
      wait.sleep(kWaitStep);
    } else {
      std::this_thread::sleep_for(kWaitStep);
    }
  }
}

bool isReadableRegularFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream probe(path, std::ios::binary);
  return static_cast<bool>(probe);
}

bool isSameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

void placeUiFolder(const fs::path& installDir, const fs::path& launcherFolder, bool& result,
                   platform::FileSystem& fileSystem) {
  fs::path ui = installDir / "ui";
  std::error_code ec;
  if (!fs::is_directory(ui, ec)) return;  // a channel without pages has nothing to copy
  fs::path canonicalUi = fs::weakly_canonical(ui);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(ui)) {
    bool regular = entry.is_regular_file(ec);
    if (ec) throw fs::filesystem_error("directory_entry::status", entry.path(), ec);
    if (!regular) continue;
    fs::path relative = fs::weakly_canonical(entry.path()).lexically_relative(canonicalUi);
    // A link that leads out of "ui" must not place a file outside the launcher's "ui".
    if (relative.empty() || *relative.begin() == "..") continue;
    placeFile(entry.path(), launcherFolder / "ui" / relative, result, fileSystem);
  }
}

}  // namespace

bool replaceFile(const fs::path& source, const fs::path& target,
                 platform::FileSystem& fileSystem) {
  if (!entryExists(target)) {
    // The folder is usually there already; making sure of it first would cost a query per file.
    const std::error_code error = fileSystem.rename(source, target);
    if (!error) return true;
    if (error != std::errc::no_such_file_or_directory || !target.has_parent_path()) return false;
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
    return !fileSystem.rename(source, target);
  }
  // Without a source the fallbacks below would only delete or move the target.
  if (!entryExists(source)) return false;

  // A program replaced by its new version must still start.
  if (fileSystem.isExecutable(target)) fileSystem.makeExecutable(source);
  if (!fileSystem.rename(source, target)) return true;
  fileSystem.remove(target);
  if (!fileSystem.rename(source, target)) return true;
  return replaceThroughAlt(source, target, fileSystem);
}

ApplyOutcome applyStaging(const fs::path& installDir, const std::vector<std::string>& paths,
                          const ProgressCallback& callback, platform::FileSystem& fileSystem) {
  ApplyOutcome outcome;
  fs::path staging = InstallationLayout(installDir).stagingFolder();
  // Most files are new in the installation: by folder, each costs one query and one move.
  const std::unique_ptr<platform::TreeMover> mover = fileSystem.openTreeMover(staging, installDir);
  ProgressEvent event;
  event.kind = ProgressKind::Apply;
  event.message = "apply";
  for (const std::string& path : paths) {
    event.file = withForwardSlashes(path);
    std::error_code ec;
    fs::file_type type = fs::file_type::none;
    // The mover takes names in normal form, as the manifest gives them; others go by path.
    bool byFolder = mover != nullptr;
    if (byFolder) {
      type = mover->sourceType(event.file, ec);
      byFolder = ec != std::errc::invalid_argument;
    }
    if (!byFolder) type = fs::status(resolveReleasePath(staging, path), ec).type();
    if (type == fs::file_type::not_found) {
      throw platform::Failure(platform::FailureCode::FileSystem, "missing staged file: " + path);
    }
    if (ec) throw fs::filesystem_error("exists", resolveReleasePath(staging, path), ec);
    if (callback) callback(event);
    // Whatever the mover could not do in one step (a taken name above all) goes the long way.
    if (byFolder && !mover->moveToFreeName(event.file)) continue;
    fs::path source = resolveReleasePath(staging, path);
    fs::path target = resolveReleasePath(installDir, path);
    if (!replaceFile(source, target, fileSystem)) {
      outcome.restartNeeded = true;
      outcome.pending.emplace_back(std::move(source), std::move(target));
    }
  }
  if (!outcome.pending.empty()) writePendingReplacements(installDir, outcome.pending, fileSystem);
  return outcome;
}

std::string serializePendingReplacements(const std::vector<PathPair>& items) {
  Json list = Json::array();
  for (const auto& [from, to] : items) {
    list.push_back(Json{{"from", platform::pathToUtf8(from.generic_string())},
                        {"to", platform::pathToUtf8(to.generic_string())}});
  }
  Json root = Json::object();
  root["items"] = std::move(list);
  return root.dump(2);
}

std::vector<PendingReplacement> parsePendingReplacements(std::string_view text) {
  Json root = Json::parse(text.begin(), text.end());
  const Json& items = root.at("items");
  items.get_ref<const Json::array_t&>();  // "items" must be an array: the library's type error
  std::vector<PendingReplacement> result;
  result.reserve(items.size());
  for (const Json& item : items) {
    result.push_back({item.at("from").get<std::string>(), item.at("to").get<std::string>()});
  }
  return result;
}

void writePendingReplacements(const fs::path& installDir, const std::vector<PathPair>& items,
                              platform::FileSystem& fileSystem) {
  std::string content = serializePendingReplacements(items);

  // Written under the installation lock, so a temporary of an earlier writer is stale.
  platform::AtomicWriteOptions options;
  options.removeStaleTemporaries = true;
  platform::AtomicWriteResult written =
      platform::writeFileAtomically(fileSystem, InstallationLayout(installDir).pendingFile(), content, options);
  if (!written.ok()) {
    throw platform::Failure(platform::FailureCode::FileSystem,
                            "cannot write pending-replace.json: " + written.error.message(),
                            written.error.value());
  }
}

bool applyPendingReplacements(const fs::path& installDir, platform::ProcessId pid,
                              platform::FileSystem& fileSystem, const ProcessWait& wait,
                              const PendingDropReport& onDropped) {
  fs::path file = InstallationLayout(installDir).pendingFile();
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return true;
  if (pid != 0) waitForProcess(pid, wait);

  std::string text;
  if (!readWhole(file, &text)) return false;
  std::vector<PendingReplacement> items = parsePendingReplacements(text);

  std::vector<PathPair> kept;
  for (const PendingReplacement& item : items) {
    fs::path from = platform::pathFromUtf8(item.from);
    fs::path to = platform::pathFromUtf8(item.to);
    if (std::string problem = pendingItemProblem(installDir, from, to); !problem.empty()) {
      if (onDropped) {
        onDropped("pending replacement dropped (" + problem + "): " + printablePath(item.from) +
                  " -> " + printablePath(item.to));
      }
      continue;
    }
    if (!entryExists(from)) continue;
    if (!replaceFile(from, to, fileSystem)) kept.emplace_back(std::move(from), std::move(to));
  }
  if (kept.empty()) {
    fileSystem.remove(file);
    fileSystem.removeAll(InstallationLayout(installDir).stagingFolder());
    return true;
  }
  writePendingReplacements(installDir, kept, fileSystem);
  return false;
}

void removeAltFiles(const fs::path& installDir, platform::FileSystem& fileSystem) {
  std::vector<fs::path> doomed;
  std::error_code ec;
  fs::directory_iterator entries(installDir, ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    if (InstallationLayout::isAsideName(entries->path())) doomed.push_back(entries->path());
  }
  for (const fs::path& path : doomed) fileSystem.remove(path);
}

bool isProcessAlive(platform::ProcessId pid) { return platform::isProcessAlive(pid); }

std::string ownReleasePath(const fs::path& launcherExe, const fs::path& installDir) {
  std::string inside = InstallationLayout(installDir).releasePathOf(launcherExe);
  return inside.empty() ? platform::pathToUtf8(launcherExe.filename()) : inside;
}

const ManifestFile* findLauncherUpdate(const ReleaseManifest& manifest,
                                       const fs::path& launcherExe, const fs::path& installDir) {
  const std::string ownPath = ownReleasePath(launcherExe, installDir);
  const ManifestFile* entry = nullptr;
  for (const ManifestFile& file : manifest.files) {
    if (normalReleasePath(file.path) == ownPath) {
      entry = &file;
      break;
    }
  }
  if (entry == nullptr) return nullptr;
  std::error_code ec;
  if (!fs::exists(launcherExe, ec)) return entry;
  try {
    return sha256File(launcherExe) == entry->sha256 ? nullptr : entry;
  } catch (const std::exception&) {
    return entry;  // cannot be hashed: replace it
  }
}

bool checkLauncherUpdate(const ReleaseManifest& manifest, const fs::path& launcherExe,
                         const fs::path& installDir, JobList& jobs, const ProgressCallback& emit) {
  const ManifestFile* entry = findLauncherUpdate(manifest, launcherExe, installDir);
  if (entry == nullptr) return false;
  // The running program's file is a program, whatever its manifest entry says.
  if (!enqueueJob(jobs, entry->sha256, entry->size, entry->path, true)) {
    for (UpdateJob& job : jobs.jobs) {
      if (job.path == entry->path) job.executable = true;
    }
  }
  if (emit) {
    ProgressEvent event;
    event.kind = ProgressKind::SelfUpdate;
    event.file = entry->path;
    event.bytesTotal = entry->size;
    event.message = manifest.version;
    emit(event);
  }
  return true;
}

void placeFile(const fs::path& source, const fs::path& target, bool& result,
               platform::FileSystem& fileSystem) {
  if (!isReadableRegularFile(source)) return;
  fs::path fresh = InstallationLayout::freshOf(target);
  if (target.has_parent_path()) {
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
  }
  if (fileSystem.copyFile(source, fresh) || !replaceFile(fresh, target, fileSystem)) {
    fileSystem.remove(fresh);
    result = false;
  }
}

bool deployLauncher(const fs::path& installDir, const fs::path& launcherFolder,
                    platform::FileSystem& fileSystem) {
  if (isSameFolder(installDir, launcherFolder)) return true;
  bool result = true;
  for (const char* program : {platform::kLauncherProgramName, platform::kUpdaterProgramName}) {
    placeFile(installDir / program, launcherFolder / program, result, fileSystem);
  }
  placeUiFolder(installDir, launcherFolder, result, fileSystem);
  return result;
}

}  // namespace mirel::engine
