// The one way a file that must survive a crash is written, on the FileSystem seam.
//
// Every such file ("installed.json", "pending-replace.json", trust anchors, settings, the
// remembered sign-in, the session file, the publisher's manifest, objects and keys) goes
// through writeFileAtomically. The steps, and what a reader of the target sees after a crash
// at each of them:
// 1. create a temporary beside the target under a fresh name, exclusively, without
//  following links, with its final access already set: the old target (or none), and
//  possibly an empty temporary "<name>.tmp-XXXXXX";
// 2. write the content and flush it to the disk: the old target, and possibly a partial
//  temporary;
// 3. rename the temporary over the target (one step; FileSystem::renameTemporary, which on
//  Windows waits a moment for a target held by someone else): the old or the new target,
//  whole, because the new content was flushed first;
// 4. flush the folder, so the rename itself is on the disk: the new target.
// On any failure the temporary is removed and the target is left as it was. Nothing opens an
// existing name for writing, so a link planted at a predictable name is never written through;
// a link at the target itself is replaced by the rename, not followed.
//
// Any thread; callers that write the same target from several threads or processes serialise
// those writes themselves (the last rename wins).
//
//   const std::filesystem::path target = "session.json";
//   AtomicWriteResult written = writeFileAtomically(defaultFileSystem(), target, "{}",
//                                                   {.access = FileAccess::PrivateToUser});
//   if (!written.ok()) std::string text = written.describe(target);  // for the log
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_content.h"
#include "platform/file_system.h"

namespace mirel::platform {

struct AtomicWriteOptions {
  // Access of the new file, set on the temporary at its creation.
  FileAccess access = FileAccess::Normal;
  // Refuse to replace an existing target: the last step is renameWithoutReplacing, so the
  // check and the creation are one step.
  bool failIfExists = false;
  // False skips the flush of the file and of the folder, for a caller that flushes the whole
  // file system once after many files (the publisher's objects).
  bool flushToDisk = true;
  // With flushToDisk false: start the file's disk writes, without waiting, before the rename
  // (WritableFile::startWriteback), so a later flush of the whole file system has less left.
  bool startWriteback = false;
  // When the rename fails, delete the target (an empty folder in its place, for example) and
  // try the rename once more.
  bool removeTargetWhenRenameFails = false;
  // Delete the temporaries an earlier, killed writer of this target left behind. Only for a
  // caller that alone writes the target (one holding the installation lock).
  bool removeStaleTemporaries = false;
};

enum class AtomicWriteStep {
  None,    // written
  Create,  // the temporary could not be created
  Write,   // the content could not be written or flushed
  Rename,  // the temporary could not take the target's name
};

struct AtomicWriteResult {
  AtomicWriteStep failedStep = AtomicWriteStep::None;
  std::error_code error;
  // The temporary that was used; it no longer exists.
  std::filesystem::path temporary;

  bool ok() const { return failedStep == AtomicWriteStep::None; }

  // English, for tools and logs: "cannot create <temporary>: <reason>", "cannot write
  // <temporary>: <reason>", "already exists: <target>", "cannot rename to <target>: <reason>".
  std::string describe(const std::filesystem::path& target) const;
};

// Appends the whole content to the temporary; returns the first error.
using ContentWriter = std::function<std::error_code(WritableFile& file)>;

// Writes `content` to `target` through the steps above.
AtomicWriteResult writeFileAtomically(FileSystem& fileSystem, const std::filesystem::path& target,
                                      std::string_view content,
                                      const AtomicWriteOptions& options = {});

// The same, with the content produced in pieces by `writeContent` (large files).
AtomicWriteResult writeFileAtomically(FileSystem& fileSystem, const std::filesystem::path& target,
                                      const ContentWriter& writeContent,
                                      const AtomicWriteOptions& options = {});

// Stores one object of a content-addressed folder (the publisher's "objects/<sha256>"): the
// content goes into a file without a name (FileSystem::createNamelessBeside), its disk writes
// are started without waiting, and only then does it get the name `target`, so the name never
// shows partial content and a crash leaves no temporary. Nothing is flushed: a written object
// is added to `flush`, which the caller flushes once after all its objects (file_content.h).
// One directory change per object
// instead of a create and a rename, which lets many writers share one folder.
// Where that cannot be done (no nameless files, an entry already at `target`, any failure
// on the way) the content is written again through writeFileAtomically with flushToDisk
// false and startWriteback, which replaces an existing target and reports any failure in its
// usual words; `writeContent` may therefore be called twice.
AtomicWriteResult writeObjectFile(FileSystem& fileSystem, const std::filesystem::path& target,
                                  const ContentWriter& writeContent, DeferredFlush& flush,
                                  FileAccess access = FileAccess::Normal);
AtomicWriteResult writeObjectFile(FileSystem& fileSystem, const std::filesystem::path& target,
                                  std::string_view content, DeferredFlush& flush,
                                  FileAccess access = FileAccess::Normal);

// Appends the whole content of the file `source` in blocks; the error of the first failing
// read or append.
std::error_code appendFileContent(WritableFile& file, const std::filesystem::path& source);

// Copies the file `source` to `target` through the same steps, in blocks. A source that
// cannot be opened or read fails at the Write step.
AtomicWriteResult copyFileAtomically(FileSystem& fileSystem, const std::filesystem::path& source,
                                     const std::filesystem::path& target,
                                     const AtomicWriteOptions& options = {});

// Reads a whole file as bytes. Returns false when it cannot be opened or read.
bool readWholeFile(const std::filesystem::path& path, std::string* content);

}  // namespace mirel::platform
