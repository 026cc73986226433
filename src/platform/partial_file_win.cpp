#include "platform/partial_file.h"

#include "platform/win_text.h"

namespace mirel::platform {
namespace {

HANDLE handleOf(intptr_t descriptor) { return reinterpret_cast<HANDLE>(descriptor); }

// Append-only access: every write lands at the end of the file whatever was read before.
// On a missing folder creates the folders and tries once more.
HANDLE openForAppend(const std::filesystem::path& path, DWORD disposition) {
  auto open = [&] {
    return ::CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE handle = open();
  if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PATH_NOT_FOUND ||
      !path.has_parent_path()) {
    return handle;
  }
  std::error_code ignored;  // a folder that cannot be made shows in the second open
  std::filesystem::create_directories(path.parent_path(), ignored);
  return open();
}

}  // namespace

PartialFile::~PartialFile() { close(); }

std::error_code PartialFile::open(const std::filesystem::path& path, Existing existing,
                                  uint64_t keepAtMost) {
  close();
  size_ = 0;
  if (existing == Existing::Keep) {
    HANDLE handle = openForAppend(path, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) return lastWindowsError();
    descriptor_ = reinterpret_cast<intptr_t>(handle);
    if (::GetFileType(handle) != FILE_TYPE_DISK)
      return std::make_error_code(std::errc::invalid_argument);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) return lastWindowsError();
    size_ = static_cast<uint64_t>(size.QuadPart);
    if (keepAtMost == 0 || size_ <= keepAtMost) return {};
    close();
    size_ = 0;
  }
  if (!::DeleteFileW(path.c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return windowsError(error);
  }
  HANDLE handle = openForAppend(path, CREATE_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) return lastWindowsError();
  descriptor_ = reinterpret_cast<intptr_t>(handle);
  return {};
}

std::error_code PartialFile::append(std::string_view bytes) {
  if (descriptor_ == -1) return std::make_error_code(std::errc::bad_file_descriptor);
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handleOf(descriptor_), bytes.data(), piece, &written, nullptr))
      return lastWindowsError();
    bytes.remove_prefix(written);
  }
  return {};
}

std::error_code PartialFile::readAt(uint64_t offset, void* buffer, size_t length, size_t* got) {
  *got = 0;
  if (descriptor_ == -1) return std::make_error_code(std::errc::bad_file_descriptor);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  const DWORD wanted = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
  if (!::ReadFile(handleOf(descriptor_), buffer, wanted, &read, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return {};
    return lastWindowsError();
  }
  *got = read;
  return {};
}

std::error_code PartialFile::close() {
  if (descriptor_ == -1) return {};
  HANDLE handle = handleOf(descriptor_);
  descriptor_ = -1;
  if (!::CloseHandle(handle)) return lastWindowsError();
  return {};
}

}  // namespace mirel::platform
