#include "platform/file_content.h"

#include <cstdint>

#include "platform/win_text.h"

namespace mirel::platform {

SmallFileRead readSmallFile(const std::filesystem::path& path, size_t limit, std::string* content,
                            LinkRule links) {
  // Backup semantics: a folder opens too, and is told apart below instead of by its error.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
  if (links == LinkRule::Refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  OwnedHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, flags, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return SmallFileRead::Missing;
    return SmallFileRead::Failed;
  }
  // Devices and pipes are not disk files; a folder or a link (when refused) not regular ones.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return SmallFileRead::NotRegularFile;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return SmallFileRead::Failed;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return SmallFileRead::NotRegularFile;
  }
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return SmallFileRead::TooLarge;
  // One byte more than the size says, so a file that grew meanwhile is noticed.
  content->resize(static_cast<size_t>(size) + 1);
  size_t filled = 0;
  while (filled < content->size()) {
    const size_t wanted = content->size() - filled;
    DWORD got = 0;
    if (!::ReadFile(file.get(), content->data() + filled,
                    static_cast<DWORD>(wanted > (1u << 30) ? (1u << 30) : wanted), &got, nullptr)) {
      return SmallFileRead::Failed;
    }
    if (got == 0) break;
    filled += got;
    if (filled > limit) return SmallFileRead::TooLarge;
    if (filled == content->size()) content->resize(content->size() + 4096);
  }
  content->resize(filled);
  return SmallFileRead::Ok;
}

bool syncFileSystem(const std::filesystem::path& path) {
  // Flushing a whole volume needs administrator rights; an ordinary user's program flushes
  // what it can reach: the volume when allowed, else nothing more than each file's own close.
  wchar_t volume[MAX_PATH] = {};
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  if (!::GetVolumePathNameW(absolute.c_str(), volume, MAX_PATH)) return false;
  std::wstring device = L"\\\\.\\";
  device += volume;
  while (!device.empty() && (device.back() == L'\\' || device.back() == L'/')) device.pop_back();
  OwnedHandle handle(::CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  if (!handle.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;
  return ::FlushFileBuffers(handle.get()) != 0;
}

}  // namespace mirel::platform
