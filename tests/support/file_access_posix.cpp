/*
 * Compares the permission bits that stat reports with the one mode each check expects, and puts a
 * difference into words.
 */
#include "support/file_access.h"

#include <sys/stat.h>

#include <cstdio>

namespace mirel::test {
namespace {

std::string modeProblem(const std::filesystem::path& path, unsigned fileMode, unsigned folderMode) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "cannot be asked: " + path.string();
  const unsigned wanted = S_ISDIR(status.st_mode) ? folderMode : fileMode;
  // The mask keeps the set-user-id, set-group-id and sticky bits too, so a 0644 file with
  // set-user-id is reported as "mode 4644, not 0644".
  const unsigned mode = static_cast<unsigned>(status.st_mode) & 07777u;
  if (mode == wanted) return {};
  char text[64];
  std::snprintf(text, sizeof text, "mode %04o, not %04o", mode, wanted);
  return text;
}

}  // namespace

std::string notOnlyTheUser(const std::filesystem::path& path) {
  return modeProblem(path, 0600, 0700);
}

std::string notNormal(const std::filesystem::path& path) { return modeProblem(path, 0644, 0755); }

std::string notExecutable(const std::filesystem::path& path) {
  return modeProblem(path, 0755, 0755);
}

}  // namespace mirel::test
