#include "platform/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace mirel::platform {
namespace {

// Large reads keep the system-call cost well below the hashing cost.
constexpr size_t kBlockSize = 1 << 20;

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

}  // namespace

HashFileStatus sha256OfFile(const std::filesystem::path& path, Sha256::Digest* digest) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return HashFileStatus::cannotOpen;
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlockSize]);
  Sha256 hash;
  for (;;) {
    ssize_t got = ::read(file.get(), buffer.get(), kBlockSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      // A folder opens fine but fails here with EISDIR; either way the content is unreadable.
      return HashFileStatus::cannotRead;
    }
    if (got == 0) break;
    hash.update(buffer.get(), static_cast<size_t>(got));
  }
  *digest = hash.finish();
  return HashFileStatus::ok;
}

}  // namespace mirel::platform
