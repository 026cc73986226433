#include "platform/file_content.h"

#include <cstdint>

#include "platform/win_text.h"

namespace mirel::platform {

namespace {

// Opens `path` for reading as a regular file; an invalid handle with the reason in `why`
// otherwise.
OwnedHandle openRegular(const std::filesystem::path& path, LinkRule links, uint64_t& size,
                        SmallFileRead& why) {
  // Backup semantics: a folder opens too, and is told apart below instead of by its error.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
  if (links == LinkRule::Refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  OwnedHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, flags, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    why = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? SmallFileRead::Missing
                                                                           : SmallFileRead::Failed;
    return OwnedHandle();
  }
  // Devices and pipes are not disk files; a folder or a link (when refused) not regular ones.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    why = SmallFileRead::NotRegularFile;
  } else if (!::GetFileInformationByHandle(file.get(), &info)) {
    why = SmallFileRead::Failed;
  } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
             0) {
    why = SmallFileRead::NotRegularFile;
  } else {
    why = SmallFileRead::Ok;
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return file;
  }
  return OwnedHandle();
}

// At most 1 GiB per ReadFile, whose count is 32 bits.
int64_t readSome(HANDLE file, char* buffer, size_t capacity) {
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(capacity > (1u << 30) ? (1u << 30) : capacity);
  if (!::ReadFile(file, buffer, wanted, &got, nullptr)) return -1;
  return got;
}

class WindowsRegularFileReader final : public RegularFileReader {
 public:
  WindowsRegularFileReader(OwnedHandle file, uint64_t size) : file_(std::move(file)), size_(size) {}
  uint64_t size() const override { return size_; }
  int64_t read(char* buffer, size_t capacity) override {
    return readSome(file_.get(), buffer, capacity);
  }

 private:
  OwnedHandle file_;
  uint64_t size_;
};

}  // namespace

SmallFileRead readSmallFile(const std::filesystem::path& path, size_t limit, std::string* content,
                            LinkRule links) {
  uint64_t size = 0;
  SmallFileRead why = SmallFileRead::Failed;
  OwnedHandle file = openRegular(path, links, size, why);
  if (!file.valid()) return why;
  if (size > limit) return SmallFileRead::TooLarge;
  // One byte more than the size says, so a file that grew meanwhile is noticed.
  content->resize(static_cast<size_t>(size) + 1);
  size_t filled = 0;
  while (filled < content->size()) {
    const int64_t got = readSome(file.get(), content->data() + filled, content->size() - filled);
    if (got < 0) return SmallFileRead::Failed;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
    if (filled > limit) return SmallFileRead::TooLarge;
    if (filled == content->size()) content->resize(content->size() + 4096);
  }
  content->resize(filled);
  return SmallFileRead::Ok;
}

std::unique_ptr<RegularFileReader> openRegularFile(const std::filesystem::path& path,
                                                   LinkRule links, SmallFileRead* why) {
  uint64_t size = 0;
  SmallFileRead reason = SmallFileRead::Failed;
  OwnedHandle file = openRegular(path, links, size, reason);
  if (!file.valid()) {
    if (why) *why = reason;
    return nullptr;
  }
  return std::make_unique<WindowsRegularFileReader>(std::move(file), size);
}

void DeferredFlush::add(const std::filesystem::path& file) {
  MutexLock lock(mutex_);
  files_.push_back(file);
}

bool DeferredFlush::flush() {
  MutexLock lock(mutex_);
  // A file's flush also writes NTFS's log up to that point, which holds the renames that gave
  // the files their names, so the folder needs no flush of its own.
  for (const std::filesystem::path& file : files_) {
    OwnedHandle handle(::CreateFileW(
        file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid() || !::FlushFileBuffers(handle.get())) return false;
  }
  files_.clear();
  return true;
}

}  // namespace mirel::platform
