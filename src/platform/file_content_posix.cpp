#include "platform/file_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix_io.h"

namespace mirel::platform {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int value) : value_(value) {}
  ~Descriptor() {
    if (value_ >= 0) ::close(value_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return value_; }
  // Closes now and reports whether the close succeeded (it can report a failed write).
  bool close() {
    int value = value_;
    value_ = -1;
    return ::close(value) == 0;
  }

 private:
  int value_;
};

}  // namespace

SmallFileRead readSmallFile(const std::filesystem::path& path, size_t limit, std::string* content,
                            LinkRule links) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files ignore the flag.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == LinkRule::Refuse) flags |= O_NOFOLLOW;
  Descriptor file(::open(path.c_str(), flags));
  if (file.get() < 0) {
    if (errno == ENOENT) return SmallFileRead::Missing;
    if (errno == ELOOP || errno == ENXIO) return SmallFileRead::NotRegularFile;
    return SmallFileRead::Failed;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return SmallFileRead::Failed;
  if (!S_ISREG(status.st_mode)) return SmallFileRead::NotRegularFile;
  if (static_cast<uint64_t>(status.st_size) > limit) return SmallFileRead::TooLarge;
  // One byte more than the size says, so a file that grew meanwhile is noticed.
  content->resize(static_cast<size_t>(status.st_size) + 1);
  size_t filled = 0;
  while (filled < content->size()) {
    ssize_t got = ::read(file.get(), content->data() + filled, content->size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return SmallFileRead::Failed;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
    if (filled > limit) return SmallFileRead::TooLarge;
    if (filled == content->size()) content->resize(content->size() + 4096);
  }
  content->resize(filled);
  return SmallFileRead::Ok;
}

bool syncFileSystem(const std::filesystem::path& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  return ::syncfs(file.get()) == 0;
}

}  // namespace mirel::platform
