// Test helpers for files: a temporary folder that joins names with "/", and whole-file
// reading and writing.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace mirel::testing {

class TempFolder : public mirel::test::TempDir {
 public:
  TempFolder() : TempDir("launcher") {}
  std::filesystem::path operator/(std::string_view name) const { return path() / name; }
};

using mirel::test::readFile;
using mirel::test::writeFile;

}  // namespace mirel::testing
