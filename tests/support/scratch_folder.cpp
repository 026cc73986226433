/*
 * Makes a uniquely named folder with mkdtemp and removes its whole tree on destruction, where
 * errors are dropped so that the destructor does not throw.
 */
#include "support/scratch_folder.h"

#include <stdlib.h>

#include <system_error>

namespace mirel::test {

ScratchFolder::ScratchFolder(std::string_view label, const std::filesystem::path& parent) {
  const std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path() : parent;
  std::string pattern = (base / ("mirel-" + std::string(label) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create temporary folder " + pattern);
  }
  // mkdtemp has replaced the X characters in place.
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace mirel::test
