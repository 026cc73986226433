// Test helpers for files: a temporary folder that joins names with "/", and whole-file
// reading and writing.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace mirel::testing {

class TempFolder : public mirel::test::TempDir {
 public:
  TempFolder() : TempDir("launcher") {}
  std::filesystem::path operator/(std::string_view name) const { return path() / name; }
};

// Creates the parent folders too.
inline void writeFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Empty when the file cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mirel::testing
