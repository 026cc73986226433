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

// Opens `path` for reading as a regular file; -1 with the reason in `why` otherwise.
int openRegular(const std::filesystem::path& path, LinkRule links, struct stat& status,
                SmallFileRead& why) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files ignore the flag.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == LinkRule::Refuse) flags |= O_NOFOLLOW;
  int descriptor = ::open(path.c_str(), flags);
  if (descriptor < 0) {
    if (errno == ENOENT)
      why = SmallFileRead::Missing;
    else if (errno == ELOOP || errno == ENXIO)
      why = SmallFileRead::NotRegularFile;
    else
      why = SmallFileRead::Failed;
    return -1;
  }
  why = SmallFileRead::Ok;
  if (::fstat(descriptor, &status) != 0)
    why = SmallFileRead::Failed;
  else if (!S_ISREG(status.st_mode))
    why = SmallFileRead::NotRegularFile;
  if (why != SmallFileRead::Ok) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

class PosixRegularFileReader final : public RegularFileReader {
 public:
  PosixRegularFileReader(int descriptor, uint64_t size) : file_(descriptor), size_(size) {}
  uint64_t size() const override { return size_; }
  int64_t read(char* buffer, size_t capacity) override {
    for (;;) {
      ssize_t got = ::read(file_.get(), buffer, capacity);
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
  }

 private:
  Descriptor file_;
  uint64_t size_;
};

}  // namespace

std::unique_ptr<RegularFileReader> openRegularFile(const std::filesystem::path& path,
                                                   LinkRule links, SmallFileRead* why) {
  struct stat status {};
  SmallFileRead reason = SmallFileRead::Ok;
  int descriptor = openRegular(path, links, status, reason);
  if (why != nullptr) *why = reason;
  if (descriptor < 0) return nullptr;
  return std::make_unique<PosixRegularFileReader>(descriptor,
                                                  static_cast<uint64_t>(status.st_size));
}

SmallFileRead readSmallFile(const std::filesystem::path& path, size_t limit, std::string* content,
                            LinkRule links) {
  struct stat status {};
  SmallFileRead why = SmallFileRead::Ok;
  Descriptor file(openRegular(path, links, status, why));
  if (file.get() < 0) return why;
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

// syncfs covers every file of the folder's file system, so nothing needs to be remembered.
void DeferredFlush::add(const std::filesystem::path& file) { (void)file; }

bool DeferredFlush::flush() {
  Descriptor folder(::open(folder_.c_str(), O_RDONLY | O_CLOEXEC));
  if (folder.get() < 0) return false;
  return ::syncfs(folder.get()) == 0;
}

}  // namespace mirel::platform
