// Writing a whole file so that a crash never leaves it half-written.
//
// Every file whose loss would hurt ("installed.json", "pending-replace.json", settings, the
// published manifest) goes through writeFileAtomically: temporary name, flush to disk,
// rename over the target, remove the temporary on failure. What a reader sees after a crash:
//   - before the rename: the old file (and possibly a stale temporary, overwritten next time);
//   - after the rename: the new file, complete, because it was flushed first.
//
//   std::string error;
//   if (!mirel::platform::writeFileAtomically(path, text, &error)) report(error);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mirel::platform {

struct AtomicWriteOptions {
  // Temporary file beside the target; empty means target + ".tmp".
  std::filesystem::path temporaryPath;
  // Permission bits of the new file (for example 0600 for secrets).
  unsigned mode = 0644;
  // Refuse to replace an existing target (the final step is link(2) instead of rename(2),
  // so the check and the creation are one step). The error then says "already exists".
  bool failIfExists = false;
};

// Writes `content` to `target` through a temporary file, fsync and rename. Returns false
// with an English description in *error when any step fails; the target is then unchanged.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view content,
                         std::string* error, const AtomicWriteOptions& options = {});

// Flushes a file's content to disk (fsync), for callers that must use their own rename step.
// Returns false when the file cannot be opened or flushed.
bool flushFileToDisk(const std::filesystem::path& path);

// Reads a whole file as bytes. Returns false when it cannot be opened or read.
bool readWholeFile(const std::filesystem::path& path, std::string* content);

}  // namespace mirel::platform
