#include "engine/installation_layout.h"

#include <system_error>

#include "platform/paths.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;

fs::path withSuffix(const fs::path& path, std::string_view suffix) {
  fs::path result = path;
  // Appends to the name itself, where /= would add a new path component: "bin/a.exe" becomes
  // "bin/a.exe.krn-alt".
  result += platform::pathFromUtf8(suffix);
  return result;
}

}  // namespace

fs::path InstallationLayout::record() const { return root_ / platform::pathFromUtf8(kRecordName); }

fs::path InstallationLayout::stagingFolder() const {
  return root_ / platform::pathFromUtf8(kStagingName);
}

fs::path InstallationLayout::pendingFile() const {
  return root_ / platform::pathFromUtf8(kPendingName);
}

fs::path InstallationLayout::acceptedReleaseFile() const {
  return root_ / platform::pathFromUtf8(kAcceptedReleaseName);
}

std::vector<fs::path> InstallationLayout::shippedAnchorFiles() const {
  std::vector<fs::path> files;
  for (std::string_view relative : kShippedAnchorPaths)
    files.push_back(root_ / platform::pathFromUtf8(relative));
  return files;
}

fs::path InstallationLayout::asideOf(const fs::path& target) {
  return withSuffix(target, kAsideSuffix);
}

fs::path InstallationLayout::freshOf(const fs::path& target) {
  return withSuffix(target, kFreshSuffix);
}

bool InstallationLayout::isAsideName(const fs::path& file) {
  const std::string name = platform::pathToUtf8(file.filename());
  return name.size() > kAsideSuffix.size() && name.ends_with(kAsideSuffix);
}

std::string InstallationLayout::releasePathOf(const fs::path& file) const {
  std::error_code error;
  const fs::path absoluteRoot = fs::absolute(root_, error);
  if (error) return {};
  const fs::path root = fs::weakly_canonical(absoluteRoot, error);
  if (error) return {};
  const fs::path absoluteFile = fs::absolute(file, error);  // fails for an empty path
  if (error) return {};
  const fs::path folder = fs::weakly_canonical(absoluteFile.parent_path(), error);
  if (error) return {};
  const fs::path relative = (folder / file.filename()).lexically_relative(root);
  if (relative.empty() || *relative.begin() == ".." || relative == "." || file.filename().empty())
    return {};
  return platform::pathToUtf8(relative.generic_string());
}

}  // namespace mirel::engine
