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
  // One buffer per thread: a fresh 1 MiB allocation per file costs more than hashing a small one.
  thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlockSize]);
  Sha256 hash;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer.get(), kBlockSize, &got, nullptr)) return HashFileStatus::cannotRead;
    if (got == 0) break;
    hash.update(buffer.get(), got);
  }
  *digest = hash.finish();
  return HashFileStatus::ok;
}

}  // namespace mirel::platform
