#include "engine/pending_item_check.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "engine/installation_layout.h"
#include "engine/release/release_path.h"
#include "platform/paths.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;

// Where a rename of `path` would act: the real path of its folder joined with its own name
// (the entry itself is moved, never followed). None for a ".." part, a name that is no name,
// a path that cannot be made absolute (an empty one), or a NUL byte, where every system call
// would end the path and so act on one of its folders.
std::optional<fs::path> realLocation(const fs::path& path) {
  if (path.native().find('\0') != fs::path::string_type::npos) return std::nullopt;
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return std::nullopt;
  for (const fs::path& part : absolute) {
    if (part == "..") return std::nullopt;
  }
  const fs::path name = absolute.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const fs::path folder = fs::weakly_canonical(absolute.parent_path(), error);
  if (error) return std::nullopt;
  return folder / name;
}

// The part of `path` below `root`, "/" separated; empty when `path` is not strictly below.
std::string below(const fs::path& path, const fs::path& root) {
  auto [rootEnd, pathRest] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  if (rootEnd != root.end() || pathRest == path.end()) return {};
  fs::path rest;
  for (; pathRest != path.end(); ++pathRest) rest /= *pathRest;
  return platform::pathToUtf8(rest.generic_string());
}

fs::path realFolder(const fs::path& folder) {
  std::error_code error;
  const fs::path absolute = fs::absolute(folder, error);
  if (error) return {};
  fs::path real = fs::weakly_canonical(absolute, error);
  return error ? fs::path() : real;
}

}  // namespace

std::string pendingItemProblem(const fs::path& installDir, const fs::path& from,
                               const fs::path& to) {
  const fs::path installation = realFolder(installDir);
  if (installation.empty()) return "installation folder unreadable";
  // Lexically below the real installation: a staging folder that is a link leads elsewhere.
  const fs::path staging = InstallationLayout(installation).stagingFolder();
  const std::optional<fs::path> source = realLocation(from);
  if (!source || below(*source, staging).empty()) return "source outside the staging folder";
  const std::optional<fs::path> target = realLocation(to);
  const std::string relative = target ? below(*target, installation) : std::string();
  if (relative.empty()) return "target outside the installation";
  return releasePathProblem(relative);
}

}  // namespace mirel::engine
