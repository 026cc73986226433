// A FileSystem for tests that passes every operation to the real one; fakes derive from it
// and override only the operations they change, so a new operation of the seam needs no
// change in each fake.
//
//   class StubbornRename : public mirel::test::ForwardingFileSystem {
//     std::error_code rename(const fs::path& from, const fs::path& to) override { ... }
//   };
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/file_system.h"

namespace mirel::test {

// Each override hands its arguments to the FileSystem that real() returns and gives the result
// back unchanged, so the class holds no state of its own. A fake that overrides one operation
// changes only the calls made on the fake itself: whatever the real object calls internally goes
// to its own methods, not to the fake's.
class ForwardingFileSystem : public platform::FileSystem {
 public:
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    return real().rename(from, to);
  }
  std::error_code remove(const std::filesystem::path& path) override { return real().remove(path); }
  std::error_code removeAll(const std::filesystem::path& path) override {
    return real().removeAll(path);
  }
  std::error_code copyFile(const std::filesystem::path& from,
                           const std::filesystem::path& to) override {
    return real().copyFile(from, to);
  }
  // `file` is the caller's own pointer, passed on by reference, so the file handed back is not
  // wrapped here. A fake that wants to change the writes themselves has to forward first and then
  // replace `file`.
  std::error_code createTemporaryBeside(const std::filesystem::path& target,
                                        platform::FileAccess access,
                                        std::unique_ptr<platform::WritableFile>& file) override {
    return real().createTemporaryBeside(target, access, file);
  }
  std::error_code createNamelessBeside(const std::filesystem::path& target,
                                       platform::FileAccess access,
                                       std::unique_ptr<platform::WritableFile>& file) override {
    return real().createNamelessBeside(target, access, file);
  }
  std::error_code createFolders(const std::filesystem::path& folder) override {
    return real().createFolders(folder);
  }
  std::error_code openForAppend(const std::filesystem::path& path, uint64_t keep,
                                std::unique_ptr<platform::WritableFile>& file) override {
    return real().openForAppend(path, keep, file);
  }
  std::error_code renameWithoutReplacing(const std::filesystem::path& from,
                                         const std::filesystem::path& to) override {
    return real().renameWithoutReplacing(from, to);
  }
  // There is no result to hand back, so a caller learns nothing of a failure here; a fake can only
  // record the call or leave it out.
  void syncFolder(const std::filesystem::path& folder) override { real().syncFolder(folder); }
  bool isExecutable(const std::filesystem::path& path) override {
    return real().isExecutable(path);
  }
  std::error_code makeExecutable(const std::filesystem::path& path) override {
    return real().makeExecutable(path);
  }
  std::optional<uint64_t> availableSpace(const std::filesystem::path& path) override {
    return real().availableSpace(path);
  }

 protected:
  // Looked up again on each call instead of being stored. Protected, so that a fake can do the
  // real work before or after its own change.
  static platform::FileSystem& real() { return platform::defaultFileSystem(); }
};

}  // namespace mirel::test
