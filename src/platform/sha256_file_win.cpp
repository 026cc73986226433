#include "platform/sha256.h"

#include <memory>

#include "platform/win_text.h"

namespace mirel::platform {
namespace {

// Large reads keep the system-call cost well below the hashing cost.
constexpr DWORD kBlockSize = 1 << 20;

}  // namespace

HashFileStatus sha256OfFile(const std::filesystem::path& path, Sha256::Digest* digest) {
  OwnedHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) {
    // A folder cannot be opened as a file at all; its content is as unreadable as a file's.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return HashFileStatus::cannotRead;
    }
    return HashFileStatus::cannotOpen;
  }
  // Sized to the file, so a small file does not pay for a whole block. (No buffer kept per
  // thread: this toolchain frees thread_local objects with destructors after their storage.)
  LARGE_INTEGER size{};
  DWORD blockSize = kBlockSize;
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart < kBlockSize) {
    blockSize = static_cast<DWORD>(size.QuadPart < 4096 ? 4096 : size.QuadPart + 1);
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[blockSize]);
  Sha256 hash;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer.get(), blockSize, &got, nullptr))
      return HashFileStatus::cannotRead;
    if (got == 0) break;
    hash.update(buffer.get(), got);
  }
  *digest = hash.finish();
  return HashFileStatus::ok;
}

}  // namespace mirel::platform
