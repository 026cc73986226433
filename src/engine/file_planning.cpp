/*
 * Turns the files of a release into a list of downloads and a record of what is installed once
 * they are done. FilePlanner::plan looks up a file's old entry, tests it against the wanted hash,
 * queues what has to be fetched and records the file and the patches that belong to it. The old
 * state is only read, while the new state and the job list are held by reference and grow from
 * call to call. Entries are recorded when planned, not when fetched, so the new state holds true
 * only after the queued jobs have succeeded.
 */
#include "engine/file_planning.h"

#include <utility>

namespace mirel::engine {

std::string patchFilePath(std::string_view filePath, size_t index) {
  size_t lastSeparator = filePath.find_last_of("/\\");
  size_t nameStart = lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1;
  std::string_view directory = filePath.substr(0, nameStart);
  std::string_view name = filePath.substr(nameStart);
  // The first dot of the whole path, not of the name: "rel1.2/world.pak" has no extension.
  size_t dot = filePath.find('.');
  std::string_view stem = name;
  std::string_view extension;
  // A dot at nameStart does not count either: ".config" with index 0 keeps its whole name as the
  // stem and gives ".config.patch-1".
  if (dot != std::string_view::npos && dot > nameStart) {
    stem = filePath.substr(nameStart, dot - nameStart);
    extension = filePath.substr(dot);
  }
  std::string result;
  // Room for the 7 characters of ".patch-" and a number of up to five digits; a longer one just
  // makes the string grow.
  result.reserve(filePath.size() + 12);
  result.append(directory).append(stem).append(".patch-").append(std::to_string(index + 1));
  result.append(extension);
  return result;
}

void recordInstalled(InstalledState& state, const std::string& path, const std::string& sha256,
                     uint64_t size) {
  for (InstalledFile& file : state.files) {
    if (file.path == path) {
      file.sha256 = sha256;
      file.size = size;
      return;
    }
  }
  state.files.push_back(InstalledFile{path, sha256, size});
}

bool enqueueJob(JobList& jobs, const std::string& sha256, uint64_t size, const std::string& path,
                bool executable) {
  // The set decides and the vector keeps the order, so a job pushed straight into jobs.jobs would
  // escape the duplicate check.
  if (!jobs.queuedPaths.insert(path).second) return false;
  jobs.jobs.push_back(UpdateJob{sha256, size, path, executable});
  return true;
}

FilePlanner::FilePlanner(std::filesystem::path installDir, const InstalledState& oldState,
                         bool repair, InstalledState& newState, JobList& jobs, FileHasher hasher)
    : installDir_(std::move(installDir)),
      oldState_(oldState),
      repair_(repair),
      newState_(newState),
      jobs_(jobs),
      hasher_(std::move(hasher)),
      oldIndex_(oldState_.files),
      newIndex_(newState_.files) {}

const InstalledFile* FilePlanner::oldEntry(const std::string& path) const {
  const size_t found = oldIndex_.find(path);
  return found == PathIndex::npos ? nullptr : &oldState_.files[found];
}

bool FilePlanner::isCurrent(const InstalledFile* record, const std::string& wanted) const {
  return isFileCurrent(installDir_, record, wanted, repair_, hasher_);
}

void FilePlanner::record(const std::string& path, const std::string& sha256, uint64_t size) {
  const size_t found = newIndex_.find(path);
  if (found == PathIndex::npos) {
    newState_.files.push_back(InstalledFile{path, sha256, size});
    // Must follow the push_back, since the position handed over is that of the entry just
    // appended.
    newIndex_.add(newState_.files.size() - 1);
    return;
  }
  InstalledFile& file = newState_.files[found];
  file.sha256 = sha256;
  file.size = size;
}

void FilePlanner::plan(const ManifestFile& file) {
  const InstalledFile* record = oldEntry(file.path);
  auto patchPath = [&file](const ManifestPatch& patch, size_t index) {
    return patch.path.empty() ? patchFilePath(file.path, index) : patch.path;
  };

  if (isCurrent(record, file.sha256)) {
    // The local `record` hides the method of that name, hence `this->`.
    this->record(file.path, file.sha256, file.size);
    for (size_t i = 0; i < file.patches.size(); ++i) {
      const ManifestPatch& patch = file.patches[i];
      if (patch.fromSha256 != record->sha256) continue;
      // i counts all patches of the file, not just the matching ones: if only the second matches,
      // its default name ends in ".patch-2".
      std::string path = patchPath(patch, i);
      if (!isCurrent(oldEntry(path), patch.sha256))
        enqueueJob(jobs_, patch.sha256, patch.size, path);
      this->record(path, patch.sha256, patch.size);
    }
    return;
  }

  enqueueJob(jobs_, file.sha256, file.size, file.path, file.executable);
  this->record(file.path, file.sha256, file.size);
  // The record is right but the file is missing or damaged: its first patch goes with it.
  if (record == nullptr || record->sha256 != file.sha256) return;
  for (size_t i = 0; i < file.patches.size(); ++i) {
    const ManifestPatch& patch = file.patches[i];
    if (patch.fromSha256 != record->sha256) continue;
    std::string path = patchPath(patch, i);
    enqueueJob(jobs_, patch.sha256, patch.size, path);
    this->record(path, patch.sha256, patch.size);
    return;
  }
}

}  // namespace mirel::engine
