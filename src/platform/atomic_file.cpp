/*
 * Replaces files whole or not at all by writing a temporary beside the target and renaming it, and
 * reads and copies files in blocks. The overloads for text and for file copies wrap their source
 * in a ContentWriter and end in the one writeFileAtomically that does the steps. writeObjectFile
 * first tries a file that gets its name only after its content, and falls back to those same
 * steps. Failures travel as error codes up to an AtomicWriteResult, which records the step that
 * failed.
 */
#include "platform/atomic_file.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/paths.h"

namespace mirel::platform {
namespace {

namespace fs = std::filesystem;

AtomicWriteResult failure(AtomicWriteStep step, std::error_code error, fs::path temporary) {
  AtomicWriteResult result;
  result.failedStep = step;
  result.error = error;
  result.temporary = std::move(temporary);
  return result;
}

bool isTemporaryOf(const fs::path& candidate, const std::string& prefix) {
  const std::string name = pathToUtf8(candidate.filename());
  // The exact length matters as well as the prefix: a file that merely starts like a temporary but
  // has a longer or shorter ending is left alone.
  return name.size() == prefix.size() + kTemporaryRandomLength &&
         name.compare(0, prefix.size(), prefix) == 0;
}

// A writer killed between creating its temporary and renaming it leaves the temporary; the
// next writer of the same target removes it (links included: removing never follows them).
void removeStaleTemporaries(FileSystem& fileSystem, const fs::path& target) {
  const std::string prefix = pathToUtf8(target.filename()) + std::string(kTemporaryInfix);
  fs::path folder = target.parent_path();
  // A bare name such as "session.json" has no parent path, and an empty path cannot be listed.
  if (folder.empty()) folder = ".";
  std::error_code error;
  // Collected first and removed after the listing, because changing a folder while iterating over
  // it leaves open which entries are seen. A listing error just ends the search; the write goes on
  // regardless.
  std::vector<fs::path> stale;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (isTemporaryOf(entry->path(), prefix)) stale.push_back(entry->path());
  }
  for (const fs::path& path : stale) fileSystem.remove(path);
}

// The error of close() counts as a write error too, since the system may report a failed write
// only there. The caller must not rename the temporary unless this returns no error.
std::error_code writeAndFlush(WritableFile& file, const ContentWriter& writeContent,
                              const AtomicWriteOptions& options) {
  if (std::error_code error = writeContent(file)) return error;
  if (options.flushToDisk) {
    if (std::error_code error = file.sync()) return error;
  } else if (options.startWriteback) {
    file.startWriteback();
  }
  return file.close();
}

// The nameless way of writeObjectFile; false when the object must be written the usual way.
bool writeNamelessObject(FileSystem& fileSystem, const fs::path& target,
                         const ContentWriter& writeContent, FileAccess access) {
  // Every early return here means "not stored this way" and drops the error, because the caller
  // then repeats the whole write. An error code converts to true when it holds an error, hence the
  // negated close() at the end.
  std::unique_ptr<WritableFile> file;
  if (fileSystem.createNamelessBeside(target, access, file) || !file) return false;
  if (writeContent(*file)) return false;
  file->startWriteback();
  if (file->linkAs(target)) return false;
  // Named already: a failure here can only come from the writes themselves, which the
  // usual way then meets again and reports.
  return !file->close();
}

std::error_code moveIntoPlace(FileSystem& fileSystem, const fs::path& temporary,
                              const fs::path& target, const AtomicWriteOptions& options) {
  // This choice comes first, so removeTargetWhenRenameFails has no effect together with
  // failIfExists and an existing target is never deleted.
  if (options.failIfExists) return fileSystem.renameWithoutReplacing(temporary, target);
  std::error_code error = fileSystem.renameTemporary(temporary, target);
  if (error && options.removeTargetWhenRenameFails) {
    // The result of the removal is not looked at: if the target is still in the way, the second
    // rename reports it. Once removed, the old target is gone even when that rename fails, so this
    // stays behind its option.
    fileSystem.remove(target);
    error = fileSystem.renameTemporary(temporary, target);
  }
  return error;
}

}  // namespace

std::string AtomicWriteResult::describe(const fs::path& target) const {
  switch (failedStep) {
    case AtomicWriteStep::None: return {};
    case AtomicWriteStep::Create:
      // A failed creation records no temporary, so the message names the target instead.
      return "cannot create " + pathToUtf8(temporary.empty() ? target : temporary) + ": " +
             error.message();
    case AtomicWriteStep::Write:
      return "cannot write " + pathToUtf8(temporary) + ": " + error.message();
    case AtomicWriteStep::Rename:
      if (error == std::errc::file_exists) return "already exists: " + pathToUtf8(target);
      return "cannot rename to " + pathToUtf8(target) + ": " + error.message();
  }
  return {};
}

AtomicWriteResult writeFileAtomically(FileSystem& fileSystem, const fs::path& target,
                                      const ContentWriter& writeContent,
                                      const AtomicWriteOptions& options) {
  // Must run before the new temporary is created, whose name would match the same pattern and be
  // removed with the stale ones.
  if (options.removeStaleTemporaries) removeStaleTemporaries(fileSystem, target);
  std::unique_ptr<WritableFile> file;
  if (std::error_code error = fileSystem.createTemporaryBeside(target, options.access, file)) {
    return failure(AtomicWriteStep::Create, error, {});
  }
  // Copied while the file object exists; the path is needed for the rename, the removal and the
  // result after file.reset().
  const fs::path temporary = file->path();
  if (std::error_code error = writeAndFlush(*file, writeContent, options)) {
    // The file object goes before its name is removed, as Windows can refuse to delete or rename a
    // file that is still open. The same holds for the reset before the rename.
    file.reset();
    fileSystem.remove(temporary);
    return failure(AtomicWriteStep::Write, error, temporary);
  }
  file.reset();
  if (std::error_code error = moveIntoPlace(fileSystem, temporary, target, options)) {
    fileSystem.remove(temporary);
    return failure(AtomicWriteStep::Rename, error, temporary);
  }
  // Only after the rename, as it is the new folder entry that has to reach the disk.
  if (options.flushToDisk) fileSystem.syncFolder(target.parent_path());
  AtomicWriteResult written;
  written.temporary = temporary;
  return written;
}

AtomicWriteResult writeFileAtomically(FileSystem& fileSystem, const fs::path& target,
                                      std::string_view content, const AtomicWriteOptions& options) {
  // The lambda holds only a view of the content, which is enough because it runs before this call
  // returns.
  return writeFileAtomically(
      fileSystem, target, [content](WritableFile& file) { return file.append(content); }, options);
}

AtomicWriteResult writeObjectFile(FileSystem& fileSystem, const fs::path& target,
                                  const ContentWriter& writeContent, DeferredFlush& flush,
                                  FileAccess access) {
  // An object joins `flush` only once it stands under its final name, on either path; a failed one
  // is never added.
  if (writeNamelessObject(fileSystem, target, writeContent, access)) {
    flush.add(target);
    return {};
  }
  AtomicWriteOptions options;
  options.access = access;
  options.flushToDisk = false;
  // Takes effect only because flushToDisk is false; writeAndFlush does one or the other.
  options.startWriteback = true;
  AtomicWriteResult written = writeFileAtomically(fileSystem, target, writeContent, options);
  if (written.ok()) flush.add(target);
  return written;
}

AtomicWriteResult writeObjectFile(FileSystem& fileSystem, const fs::path& target,
                                  std::string_view content, DeferredFlush& flush,
                                  FileAccess access) {
  return writeObjectFile(
      fileSystem, target, [content](WritableFile& file) { return file.append(content); }, flush,
      access);
}

std::error_code appendFileContent(WritableFile& file, const fs::path& source) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::vector<char> block(1 << 20);
  // The last, short block makes read() fail but still leaves its length in gcount(). With 2.5 MiB
  // there are two full reads, a failed one with 524288 bytes, and then one with 0 that ends the
  // loop.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    if (std::error_code error =
            file.append(std::string_view(block.data(), static_cast<size_t>(in.gcount())))) {
      return error;
    }
  }
  // Reaching the end sets the eof and fail bits, not the bad bit, so this tells a read error from
  // a normal end.
  if (in.bad()) return std::make_error_code(std::errc::io_error);
  return {};
}

AtomicWriteResult copyFileAtomically(FileSystem& fileSystem, const fs::path& source,
                                     const fs::path& target, const AtomicWriteOptions& options) {
  // The source is opened inside the writer, after the temporary exists, so a missing source is a
  // Write failure and the temporary is removed.
  return writeFileAtomically(
      fileSystem, target, [&source](WritableFile& file) { return appendFileContent(file, source); },
      options);
}

bool readWholeFile(const fs::path& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // In large blocks, not character by character: the manifest of a big release is many MB.
  std::string text;
  std::error_code unknownSize;
  const uintmax_t size = fs::file_size(path, unknownSize);
  // The size only saves reallocations; the loop reads to the actual end, whether the size is
  // unknown or has changed since.
  if (!unknownSize) text.reserve(static_cast<size_t>(size));
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    text.append(block.data(), static_cast<size_t>(in.gcount()));
  }
  // Returns before `*content` is assigned, so the caller's string keeps its old value on failure.
  if (in.bad()) return false;
  *content = std::move(text);
  return true;
}

}  // namespace mirel::platform
