#include "platform/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_io.h"

namespace mirel::platform {
namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// Opens for appending; on a missing folder creates the folders and tries once more, so the
// usual case (the folder is there) costs one call instead of a status query first.
int openForAppend(const std::filesystem::path& path, int extraFlags) {
  const int flags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | extraFlags;
  int descriptor = ::open(path.c_str(), flags, 0666);
  if (descriptor >= 0 || errno != ENOENT || !path.has_parent_path()) return descriptor;
  std::error_code ignored;  // a folder that cannot be made shows in the second open
  std::filesystem::create_directories(path.parent_path(), ignored);
  descriptor = ::open(path.c_str(), flags, 0666);
  return descriptor;
}

}  // namespace

PartialFile::~PartialFile() {
  if (descriptor_ >= 0) ::close(static_cast<int>(descriptor_));
}

std::error_code PartialFile::open(const std::filesystem::path& path, Existing existing,
                                  uint64_t keepAtMost) {
  close();
  size_ = 0;
  if (existing == Existing::Keep) {
    descriptor_ = openForAppend(path, 0);
    if (descriptor_ < 0) return lastError();
    struct stat status {};
    if (::fstat(static_cast<int>(descriptor_), &status) != 0) return lastError();
    if (!S_ISREG(status.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    size_ = static_cast<uint64_t>(status.st_size);
    if (keepAtMost == 0 || size_ <= keepAtMost) return {};
    close();
    size_ = 0;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return lastError();
  descriptor_ = openForAppend(path, O_TRUNC);
  if (descriptor_ < 0) return lastError();
  return {};
}

std::error_code PartialFile::append(std::string_view bytes) {
  if (descriptor_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  if (!writeAllToDescriptor(static_cast<int>(descriptor_), bytes)) return lastError();
  return {};
}

std::error_code PartialFile::readAt(uint64_t offset, void* buffer, size_t length, size_t* got) {
  *got = 0;
  if (descriptor_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  for (;;) {
    ssize_t read =
        ::pread(static_cast<int>(descriptor_), buffer, length, static_cast<off_t>(offset));
    if (read >= 0) {
      *got = static_cast<size_t>(read);
      return {};
    }
    if (errno != EINTR) return lastError();
  }
}

std::error_code PartialFile::close() {
  if (descriptor_ < 0) return {};
  const int descriptor = static_cast<int>(descriptor_);
  descriptor_ = -1;
  if (::close(descriptor) != 0 && errno != EINTR) return lastError();
  return {};
}

}  // namespace mirel::platform
