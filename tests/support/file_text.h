// Whole-file reading and writing for tests and their fixtures.
//
//   mirel::test::writeFile(dir / "a" / "b.txt", "x");   // creates a/
//   EXPECT_EQ(mirel::test::readFile(dir / "a" / "b.txt"), "x");
#pragma once

#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mirel::test {

// The whole content as bytes; empty when the file cannot be read. A read that fails midway
// (a /proc file whose process just ended: ESRCH) throws out of the stream buffer; it counts as
// unreadable too.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Creates the parent folders, then replaces the file's content. Throws when it cannot write.
inline void writeFile(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace mirel::test
