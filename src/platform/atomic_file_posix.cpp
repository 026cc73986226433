/*
 * Writes files through raw POSIX descriptors: the content goes to a temporary, is synced and
 * closed, and then takes the target's name by link or rename before the folder is synced. Failures
 * come back as false plus an optional message built from errno. The readers and the flush helper
 * work on their own, without the write path.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/posix_io.h"

namespace mirel::platform {
namespace {

// Reads errno, so it has to run before any close or unlink that could overwrite it. Its constant
// false lets callers return it directly.
bool fail(std::string* error, const std::string& what, const std::filesystem::path& path) {
  if (error) *error = what + " " + path.string() + ": " + std::strerror(errno);
  return false;
}

// The rename is only durable once the folder entry itself is on disk.
void syncParentFolder(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& target, std::string_view content,
                         std::string* error, const AtomicWriteOptions& options) {
  std::filesystem::path temporary = options.temporaryPath;
  // The default for "settings.json" is "settings.json.tmp". As the name is fixed, a leftover from
  // an interrupted run is truncated and reused.
  if (temporary.empty()) temporary = std::filesystem::path(target.string() + ".tmp");

  int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          static_cast<mode_t>(options.mode));
  if (descriptor < 0) return fail(error, "cannot create", temporary);
  // An existing temporary keeps its old mode through O_CREAT; secrets must not.
  ::fchmod(descriptor, static_cast<mode_t>(options.mode));
  // The sync must precede the rename; otherwise a crash could leave the new name pointing at
  // content that never reached the disk.
  if (!writeAllToDescriptor(descriptor, content) || ::fsync(descriptor) != 0) {
    fail(error, "cannot write", temporary);
    ::close(descriptor);
    ::unlink(temporary.c_str());
    return false;
  }
  // A failed close is not retried, because Linux releases the descriptor even then and its number
  // may already belong to another thread.
  if (::close(descriptor) != 0) {
    fail(error, "cannot write", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  if (options.failIfExists) {
    // Unlike rename, link refuses an existing name, so check and creation are one step. On success
    // the file briefly has two names, and the unlink drops the temporary one.
    if (::link(temporary.c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) {
        if (error) *error = "already exists: " + target.string();
      } else {
        fail(error, "cannot create", target);
      }
      ::unlink(temporary.c_str());
      return false;
    }
    ::unlink(temporary.c_str());
  } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
    fail(error, "cannot rename to", target);
    ::unlink(temporary.c_str());
    return false;
  }
  syncParentFolder(target);
  return true;
}

bool flushFileToDisk(const std::filesystem::path& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  // The sync result is kept so that close runs either way; true needs both to succeed.
  bool flushed = ::fsync(descriptor) == 0;
  return ::close(descriptor) == 0 && flushed;
}

bool readWholeFile(const std::filesystem::path& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // In large blocks, not character by character: the manifest of a big release is many MB.
  std::string text;
  std::error_code unknownSize;
  const uintmax_t size = std::filesystem::file_size(path, unknownSize);
  if (!unknownSize) text.reserve(static_cast<size_t>(size));
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    text.append(block.data(), static_cast<size_t>(in.gcount()));
  }
  // Reaching the end sets only the eof and fail bits, so bad singles out a real read error.
  if (in.bad()) return false;
  *content = std::move(text);
  return true;
}

}  // namespace mirel::platform
