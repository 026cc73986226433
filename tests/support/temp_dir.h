// A fresh folder under the system's temporary directory, removed with everything in it when
// the object goes away. For tests only.
//
//   mirel::test::TempDir dir("update-e2e");
//   std::filesystem::path install = dir.path() / "install";
#pragma once

#include <filesystem>
#include <string_view>

namespace mirel::test {

class TempDir {
 public:
  // Creates "<tmp>/mirel-<label>-XXXXXX". Throws std::runtime_error when that fails.
  explicit TempDir(std::string_view label = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace mirel::test
