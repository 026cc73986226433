#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_io.h"

namespace mirel::platform {
namespace {

namespace fs = std::filesystem;

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

class PosixFileSystem final : public FileSystem {
 public:
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    if (errno != EXDEV) return lastError();
    return moveAcrossFileSystems(from, to);
  }

  std::error_code remove(const fs::path& path) override {
    std::error_code ec;
    fs::remove(path, ec);
    return ec;
  }

  std::error_code removeAll(const fs::path& path) override {
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec;
  }

  std::error_code copyFile(const fs::path& from, const fs::path& to) override {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return ec;
    // An overwritten target keeps its old mode otherwise; a program copy must stay runnable.
    fs::permissions(to, fs::status(from).permissions(), fs::perm_options::replace, ec);
    return ec;
  }

  std::error_code writeFlushed(const fs::path& path, std::string_view content) override {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) return lastError();
    std::error_code result;
    if (!writeAllToDescriptor(descriptor, content) || ::fsync(descriptor) != 0) result = lastError();
    if (::close(descriptor) != 0 && !result) result = lastError();
    return result;
  }

  void syncFolder(const fs::path& folder) override {
    int descriptor = ::open(folder.empty() ? "." : folder.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
  }

  bool isExecutable(const fs::path& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
  }

  std::error_code makeExecutable(const fs::path& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return lastError();
    mode_t mode = info.st_mode & 07777;
    mode_t wanted = mode | ((mode & 0444) >> 2);
    if (wanted == mode) return {};
    if (::chmod(path.c_str(), wanted) != 0) return lastError();
    return {};
  }

  std::optional<uint64_t> availableSpace(const fs::path& path) override {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  }

 private:
  // rename(2) cannot cross file systems: copy beside the target, then rename in one step, so
  // the target is never seen half-written.
  std::error_code moveAcrossFileSystems(const fs::path& from, const fs::path& to) {
    fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".mirel-move");
    if (std::error_code ec = copyFile(from, temporary)) {
      remove(temporary);
      return ec;
    }
    if (::rename(temporary.c_str(), to.c_str()) != 0) {
      std::error_code ec = lastError();
      remove(temporary);
      return ec;
    }
    remove(from);
    return {};
  }
};

}  // namespace

FileSystem& defaultFileSystem() {
  static PosixFileSystem instance;
  return instance;
}

}  // namespace mirel::platform
