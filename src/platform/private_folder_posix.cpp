#include "platform/private_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "platform/paths.h"

namespace mirel::platform {
namespace {

constexpr mode_t kOwnerOnly = 0700;

class FolderDescriptor {
 public:
  explicit FolderDescriptor(int value) : value_(value) {}
  ~FolderDescriptor() {
    if (value_ >= 0) ::close(value_);
  }
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;
  int get() const { return value_; }

 private:
  int value_;
};

// Judges the folder through one descriptor, so that the folder checked is the folder changed.
PrivateFolder checkAndTighten(int folder) {
  struct stat status {};
  if (::fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode)) return PrivateFolder::CannotCreate;
  if (status.st_uid != ::geteuid()) return PrivateFolder::OwnedByOther;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return PrivateFolder::OpenToOthers;
  // The mask only removes bits: 0755 becomes 0700 and 0555 becomes 0500, while 0775 was already
  // refused above.
  if ((status.st_mode & 077) != 0 && ::fchmod(folder, status.st_mode & kOwnerOnly) != 0) {
    return PrivateFolder::CannotTighten;
  }
  return PrivateFolder::Ready;
}

bool isLink(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

PrivateFolder preparePrivateFolder(const std::filesystem::path& folder, FolderCreation creation) {
  bool created = false;
  if (creation == FolderCreation::Create) {
    std::error_code error;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return PrivateFolder::CannotCreate;
    if (::mkdir(folder.c_str(), kOwnerOnly) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      return PrivateFolder::CannotCreate;
    }
  }
  // O_NOFOLLOW: a link at the name would hand us its target to tighten and trust.
  FolderDescriptor descriptor(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (descriptor.get() < 0) {
    if (errno == ENOENT && creation == FolderCreation::ExistingOnly) return PrivateFolder::Missing;
    if (errno == ELOOP || (errno == ENOTDIR && isLink(folder))) return PrivateFolder::IsLink;
    return PrivateFolder::CannotCreate;
  }
  // The umask may have taken bits from a folder made just now; it gets exactly owner-only.
  if (created) ::fchmod(descriptor.get(), kOwnerOnly);
  return checkAndTighten(descriptor.get());
}

std::optional<std::filesystem::path> userDataRoot() {
  for (const char* variable : {"XDG_CONFIG_HOME", "HOME"}) {
    const std::string value = environmentValue(variable).value_or("");
    if (value.empty()) continue;
    std::filesystem::path root = pathFromUtf8(value);
    return std::string_view(variable) == "HOME" ? root / ".config" : root;
  }
  std::optional<std::filesystem::path> home = accountHomeFolder();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<std::filesystem::path> accountHomeFolder() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int result = 0;
  // ERANGE means the entry did not fit. From 4096 bytes, eight doublings reach the limit of
  // 1048576; that size is tried too, and a further ERANGE gives no result.
  while ((result = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) ==
             ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (result != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  // pw_dir points into buffer, so the text is copied into a path before buffer goes away.
  std::filesystem::path home(found->pw_dir);
  if (!home.is_absolute()) return std::nullopt;
  return home;
}

std::optional<std::filesystem::path> createPrivateTemporaryFolder(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base == '/') ? base : "/tmp";
  pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;  // mkdtemp makes it 0700
  return std::filesystem::path(pattern);
}

}  // namespace mirel::platform
