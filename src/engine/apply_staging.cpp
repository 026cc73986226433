#include "engine/apply_staging.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "engine/installation_layout.h"
#include "engine/installed_state.h"
#include "engine/object_store.h"
#include "engine/pending_item_check.h"
#include "engine/release/release_path.h"
#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program_names.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// 600 checks with a pause of 100 ms make a wait of about 60 seconds at most.
constexpr int kWaitChecks = 600;
constexpr std::chrono::milliseconds kWaitStep{100};

// Any entry counts, whatever its type; a failed query counts as present so that the
// fallbacks are tried rather than skipped.
bool entryExists(const fs::path& path) {
  std::error_code ec;
  return platform::entryType(path, ec) != fs::file_type::not_found;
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
  // An aside file left from an earlier replacement would hold the name, so it goes first. Whether
  // that worked shows in the next rename.
  fs::path alt = InstallationLayout::asideOf(target);
  fileSystem.remove(alt);
  // The file system calls return an error code, which is true on failure. Nothing has moved at
  // this point, so there is nothing to undo.
  if (fileSystem.rename(target, alt)) return false;
  if (!fileSystem.rename(source, target)) return true;
  // The new file did not get in, so the old one takes its name back.
  fileSystem.rename(alt, target);
  return false;
}

// False when the file cannot be opened or read (a folder opens here but cannot be read).
bool readWhole(const fs::path& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The iterators read the stream's buffer directly, so a read error can arrive as an exception
  // instead of a stream flag.
  try {
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;
  }
  return !in.bad();
}

// "installed.json" as applyPendingReplacements needs it: read once when first asked, and
// written back once when a target had to be forgotten.
class PendingRecord {
 public:
  explicit PendingRecord(fs::path installDir) : installDir_(std::move(installDir)) {}

  // The hash the record holds for a target in the installation; empty when none.
  std::string hashOf(const fs::path& target) {
    const std::string path = releasePath(target);
    if (path.empty()) return {};
    const InstalledFile* file = findInstalledFile(state(), path);
    return file != nullptr ? file->sha256 : std::string();
  }

  void forget(const fs::path& target) {
    const std::string path = releasePath(target);
    if (path.empty() || !fs::exists(InstallationLayout(installDir_).record())) return;
    InstalledState& record = state();
    changed_ |= std::erase_if(record.files, [&](const InstalledFile& file) {
                  return normalReleasePath(file.path) == path;
                }) > 0;
  }

  void writeIfChanged(platform::FileSystem& fileSystem) {
    if (changed_) writeInstalledState(installDir_, *state_, fileSystem);
  }

 private:
  InstalledState& state() {
    if (!state_) state_ = readInstalledState(installDir_);
    return *state_;
  }
  std::string releasePath(const fs::path& target) const {
    return normalReleasePath(InstallationLayout(installDir_).releasePathOf(target));
  }

  fs::path installDir_;
  std::optional<InstalledState> state_;
  bool changed_ = false;
};

// Empty when the staged file cannot be read.
std::string stagedHash(const fs::path& path) {
  try {
    return sha256File(path);
  } catch (const std::exception&) {
    return {};
  }
}

void waitForProcess(platform::ProcessId pid, const ProcessWait& wait) {
  for (int check = 0; check < kWaitChecks; ++check) {
    bool alive = wait.isAlive ? wait.isAlive(pid) : isProcessAlive(pid);
    if (!alive) return;
    (wait.clock != nullptr ? *wait.clock : platform::steadyClock()).sleepFor(kWaitStep);
  }
}

// Opening the file is the real test, since a regular file may still deny reading. A failed status
// query counts as not regular.
bool isReadableRegularFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream probe(path, std::ios::binary);
  return static_cast<bool>(probe);
}

bool isSameFolder(const fs::path& a, const fs::path& b) { return platform::isSameFile(a, b); }

void placeUiFolder(const fs::path& installDir, const fs::path& launcherFolder, bool& result,
                   platform::FileSystem& fileSystem) {
  fs::path ui = installDir / "ui";
  std::error_code ec;
  if (!fs::is_directory(ui, ec)) return;  // a channel without pages has nothing to copy
  fs::path canonicalUi = fs::weakly_canonical(ui);
  // The walk does not descend into linked folders, and such a link is not a regular file, so it is
  // passed over. A link to a regular file does get this far, which is why its real path is checked
  // below.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(ui)) {
    bool regular = entry.is_regular_file(ec);
    if (ec) throw fs::filesystem_error("directory_entry::status", entry.path(), ec);
    if (!regular) continue;
    // Both paths are resolved first, so an installation reached through a link still gives plain
    // relative paths: "ui/a/b.html" becomes "a/b.html".
    fs::path relative = fs::weakly_canonical(entry.path()).lexically_relative(canonicalUi);
    // A link that leads out of "ui" must not place a file outside the launcher's "ui".
    if (relative.empty() || *relative.begin() == "..") continue;
    // A failed placement only clears the flag, and the walk goes on with the next file.
    placeFile(entry.path(), launcherFolder / "ui" / relative, result, fileSystem);
  }
}

// The folder part of a normal-form path with "/" ("" for a file at the top).
std::string_view folderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The files of one folder that moves whole: their indices in the apply's list, in order.
using FolderFiles = std::vector<size_t>;

// The folders of this apply that move in one step each instead of one move per file: folders
// the installation does not have yet (a fresh install, a folder new in the release) whose
// staged copy holds exactly this apply's files and no folder. Anything else in it (a file an
// earlier run postponed, a leftover) leaves the folder to the moves by file.
std::unordered_map<std::string, FolderFiles> foldersToMoveWhole(
    const fs::path& staging, const fs::path& installDir, const std::vector<std::string>& paths) {
  std::unordered_map<std::string, FolderFiles> filesIn;
  std::unordered_map<std::string, std::unordered_set<std::string>> namesIn;
  std::unordered_set<std::string> holdingFolders;
  for (size_t index = 0; index < paths.size(); ++index) {
    const std::string file = withForwardSlashes(paths[index]);
    if (normalReleasePath(file) != file) continue;
    std::string_view folder = folderOf(file);
    if (folder.empty()) continue;  // the installation folder itself stays
    filesIn[std::string(folder)].push_back(index);
    namesIn[std::string(folder)].insert(file.substr(folder.size() + 1));
    for (folder = folderOf(folder); !folder.empty(); folder = folderOf(folder)) {
      holdingFolders.insert(std::string(folder));
    }
  }
  std::unordered_map<std::string, FolderFiles> whole;
  for (auto& [folder, names] : namesIn) {
    if (holdingFolders.count(folder) > 0) continue;
    const fs::path relative = platform::pathFromUtf8(folder);
    std::error_code ec;
    if (platform::entryType(installDir / relative, ec) != fs::file_type::not_found) continue;
    const fs::path source = staging / relative;
    if (platform::entryType(source, ec) != fs::file_type::directory) continue;
    size_t found = 0;
    bool exact = true;
    fs::directory_iterator entries(source, ec);
    for (; exact && !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
      exact = platform::entryType(*entries, ec) == fs::file_type::regular &&
              names.count(platform::pathToUtf8(entries->path().filename())) > 0;
      ++found;
    }
    // As many entries as names, each one of them: the same set (a name twice never matches).
    if (exact && !ec && found == names.size() && found == filesIn[folder].size()) {
      whole.emplace(folder, std::move(filesIn[folder]));
    }
  }
  return whole;
}

}  // namespace

bool replaceFile(const fs::path& source, const fs::path& target, platform::FileSystem& fileSystem) {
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
                          const ProgressCallback& callback, platform::FileSystem& fileSystem,
                          const std::vector<std::string>& sha256s,
                          const std::vector<PendingMove>& stillPending) {
  ApplyOutcome outcome;
  fs::path staging = InstallationLayout(installDir).stagingFolder();
  // Most files are new in the installation: by folder, each costs one query and one move.
  const std::unique_ptr<platform::TreeMover> mover = fileSystem.openTreeMover(staging, installDir);
  // A folder new in the installation moves whole, after the last of its files was announced.
  std::unordered_map<std::string, FolderFiles> wholeFolders;
  if (mover) wholeFolders = foldersToMoveWhole(staging, installDir, paths);
  ProgressEvent event;
  event.kind = ProgressKind::Apply;
  event.message = "apply";
  // One file on its own; `announce`: its event is still due.
  auto applyOne = [&](size_t index, bool announce) {
    const std::string& path = paths[index];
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
    if (announce && callback) callback(event);
    // Whatever the mover could not do in one step (a taken name above all) goes the long way.
    if (byFolder && !mover->moveToFreeName(event.file)) return;
    fs::path source = resolveReleasePath(staging, path);
    fs::path target = resolveReleasePath(installDir, path);
    if (!replaceFile(source, target, fileSystem)) {
      outcome.restartNeeded = true;
      outcome.pending.push_back(PendingMove{std::move(source), std::move(target),
                                            index < sha256s.size() ? sha256s[index] : ""});
    }
  };
  for (size_t index = 0; index < paths.size(); ++index) {
    const auto whole =
        wholeFolders.empty()
            ? wholeFolders.end()
            : wholeFolders.find(std::string(folderOf(withForwardSlashes(paths[index]))));
    if (whole == wholeFolders.end()) {
      applyOne(index, true);
      continue;
    }
    event.file = withForwardSlashes(paths[index]);
    if (callback) callback(event);
    if (index != whole->second.back() || !mover->moveToFreeName(whole->first)) continue;
    // Nothing of it moved (its name got taken after all): its files one by one.
    for (size_t each : whole->second) applyOne(each, false);
  }
  if (!outcome.pending.empty()) {
    std::vector<PendingMove> all = stillPending;
    all.insert(all.end(), outcome.pending.begin(), outcome.pending.end());
    writePendingReplacements(installDir, all, fileSystem);
  }
  return outcome;
}

std::string serializePendingReplacements(const std::vector<PendingMove>& items) {
  Json list = Json::array();
  for (const PendingMove& item : items) {
    Json entry = Json{{"from", platform::pathToUtf8(item.from.generic_string())},
                      {"to", platform::pathToUtf8(item.to.generic_string())}};
    if (!item.sha256.empty()) entry["sha256"] = item.sha256;
    list.push_back(std::move(entry));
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
    PendingReplacement parsed{
        item.at("from").get<std::string>(), item.at("to").get<std::string>(), {}};
    if (auto hash = item.find("sha256"); hash != item.end())
      parsed.sha256 = hash->get<std::string>();
    result.push_back(std::move(parsed));
  }
  return result;
}

std::vector<PendingMove> readPendingReplacements(const fs::path& installDir) {
  const fs::path file = InstallationLayout(installDir).pendingFile();
  std::error_code ec;
  if (platform::entryType(file, ec) == fs::file_type::not_found) return {};
  std::string text;
  if (!readWhole(file, &text)) {
    throw platform::Failure(platform::FailureCode::FileSystem, "cannot read pending-replace.json");
  }
  std::vector<PendingMove> moves;
  for (PendingReplacement& item : parsePendingReplacements(text)) {
    moves.push_back(PendingMove{platform::pathFromUtf8(item.from), platform::pathFromUtf8(item.to),
                                std::move(item.sha256)});
  }
  return moves;
}

void writePendingReplacements(const fs::path& installDir, const std::vector<PendingMove>& items,
                              platform::FileSystem& fileSystem) {
  std::string content = serializePendingReplacements(items);

  // Written under the installation lock, so a temporary of an earlier writer is stale.
  platform::AtomicWriteOptions options;
  options.removeStaleTemporaries = true;
  platform::AtomicWriteResult written = platform::writeFileAtomically(
      fileSystem, InstallationLayout(installDir).pendingFile(), content, options);
  if (!written.ok()) {
    throw platform::Failure(platform::FailureCode::FileSystem,
                            "cannot write pending-replace.json: " + written.error.message(),
                            written.error.value());
  }
}

bool applyPendingReplacements(const fs::path& givenInstallDir, platform::ProcessId pid,
                              platform::FileSystem& fileSystem, const ProcessWait& wait,
                              const PendingDropReport& onDropped) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(givenInstallDir, ec);
  const fs::path& installDir = ec ? givenInstallDir : absolute;
  fs::path file = InstallationLayout(installDir).pendingFile();
  if (platform::entryType(file, ec) == fs::file_type::not_found) return true;
  if (pid != 0) waitForProcess(pid, wait);

  std::string text;
  if (!readWhole(file, &text)) return false;
  std::vector<PendingReplacement> items = parsePendingReplacements(text);

  PendingRecord record(installDir);
  std::vector<PendingMove> kept;
  auto drop = [&](const PendingReplacement& item, const std::string& why, const fs::path& to) {
    if (onDropped) {
      onDropped("pending replacement dropped (" + why + "): " + printablePath(item.from) + " -> " +
                printablePath(item.to));
    }
    record.forget(to);
  };
  for (const PendingReplacement& item : items) {
    fs::path from = platform::pathFromUtf8(item.from);
    fs::path to = platform::pathFromUtf8(item.to);
    if (std::string problem = pendingItemProblem(installDir, from, to); !problem.empty()) {
      drop(item, problem, to);
      continue;
    }
    if (!entryExists(from)) {
      drop(item, "staged file missing", to);
      continue;
    }
    const std::string wanted = item.sha256.empty() ? record.hashOf(to) : item.sha256;
    if (wanted.empty() || stagedHash(from) != wanted) {
      fileSystem.remove(from);
      drop(item, wanted.empty() ? "no content hash known" : "staged file changed", to);
      continue;
    }
    if (!replaceFile(from, to, fileSystem)) {
      kept.push_back(PendingMove{std::move(from), std::move(to), wanted});
      continue;
    }
    // The record may name other content for the target; it must not vouch for what moved in.
    if (const std::string recorded = record.hashOf(to); !recorded.empty() && recorded != wanted)
      record.forget(to);
  }
  // Before the pending file changes: a crash in between leaves items the record does not
  // vouch for, never the reverse.
  record.writeIfChanged(fileSystem);
  if (kept.empty()) {
    fileSystem.remove(file);
    fileSystem.removeAll(InstallationLayout(installDir).stagingFolder());
    return true;
  }
  writePendingReplacements(installDir, kept, fileSystem);
  return false;
}

void removeAltFiles(const fs::path& installDir, platform::FileSystem& fileSystem) {
  // Names are collected first and deleted afterwards, so the folder does not change while it is
  // being read. If the reading breaks off, those found so far are still deleted.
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
  // An empty result means that the program lies outside the installation.
  std::string inside = InstallationLayout(installDir).releasePathOf(launcherExe);
  return inside.empty() ? platform::pathToUtf8(launcherExe.filename()) : inside;
}

const ManifestFile* findLauncherUpdate(const ReleaseManifest& manifest, const fs::path& launcherExe,
                                       const fs::path& installDir) {
  // As the file system compares names: on Windows "Mirel-Update.exe" is the running program.
  const std::string ownKey = platform::nameKey(ownReleasePath(launcherExe, installDir));
  const ManifestFile* entry = nullptr;
  for (const ManifestFile& file : manifest.files) {
    if (platform::nameKey(normalReleasePath(file.path)) == ownKey) {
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
    // The path was queued before, so that job is marked as executable instead of adding a second
    // one.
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
  // The copy is made beside the target, so the final step is a rename within one folder and a
  // half-written copy never bears the target's name.
  fs::path fresh = InstallationLayout::freshOf(target);
  if (target.has_parent_path()) {
    // An error here needs no handling of its own, because the copy then fails and is reported.
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
  }
  // A failed copy is not moved into place, since the second call is then skipped. Both failures
  // remove whatever was copied.
  if (fileSystem.copyFile(source, fresh) || !replaceFile(fresh, target, fileSystem)) {
    fileSystem.remove(fresh);
    // The flag is only ever cleared, never set to true, so one variable can gather the outcome of
    // many calls.
    result = false;
  }
}

bool deployLauncher(const fs::path& installDir, const fs::path& launcherFolder,
                    platform::FileSystem& fileSystem) {
  // Otherwise the files would be copied onto themselves.
  if (isSameFolder(installDir, launcherFolder)) return true;
  bool result = true;
  for (const char* program : {platform::kLauncherProgramName, platform::kUpdaterProgramName}) {
    placeFile(installDir / program, launcherFolder / program, result, fileSystem);
  }
  // Runs after the programs, so an exception from the walk leaves those already handled.
  placeUiFolder(installDir, launcherFolder, result, fileSystem);
  return result;
}

}  // namespace mirel::engine
