/*
 * Replaces a document and its separate signature, two files that no single rename can swap
 * together, and mends a pair that was left half replaced. writeSignedPair prepares both new files
 * and a copy of the old document, then renames the document first and the signature second.
 * repairSignedPair checks which signature fits which document and from that goes forward or back.
 * The two share nothing but the file names in the folder. Repair has to come before the next
 * write, because a write discards the ".old" copy and overwrites the ".new" files that repair
 * works from.
 */
#include "publisher/signed_pair.h"

#include <optional>
#include <stdexcept>

#include "engine/release/manifest.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace mirel::publisher {
namespace fs = std::filesystem;
namespace {

// For "release.json" the helpers are "release.json.new", "release.json.sig.new" and
// "release.json.old". The old signature needs no copy, since it stays in place until the last
// rename replaces it. The endings must stay in step with the "(new|old)" rule in
// nginxChannelRules.
struct PairNames {
  PairNames(const fs::path& dir, const std::string& name)
      : document(dir / name),
        signature(dir / (name + ".sig")),
        newDocument(dir / (name + ".new")),
        newSignature(dir / (name + ".sig.new")),
        oldDocument(dir / (name + ".old")) {}
  fs::path document;
  fs::path signature;
  fs::path newDocument;
  fs::path newSignature;
  fs::path oldDocument;
};

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string utf8(const fs::path& path) { return platform::pathToUtf8(path); }

// The error code is dropped; only the file type decides, and exists() is false for the types none
// and not_found.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::file_status(platform::entryType(path, error)));
}

// A file that cannot be read gives nullopt just like a missing one; an empty file gives an empty
// string.
std::optional<std::string> readIfPresent(const fs::path& path) {
  std::string content;
  if (!present(path) || !platform::readWholeFile(path, &content)) return std::nullopt;
  return content;
}

bool signs(const std::optional<std::string>& signature, const std::optional<std::string>& document,
           const PublicKey& key) {
  if (!signature || !document) return false;
  // The size is passed explicitly because a key may contain zero bytes.
  std::string keyBytes(reinterpret_cast<const char*>(key.data()), key.size());
  return engine::verifySignature(*document, *signature, keyBytes);
}

// Leftovers of an interrupted write; which of them go is the caller's judgement.
bool removeIfPresent(platform::FileSystem& fileSystem, const fs::path& path) {
  // True only when the file was there and its removal succeeded, so a repair note does not report
  // a removal that failed.
  if (!present(path)) return false;
  return !fileSystem.remove(path);
}

// Failure is thrown as std::runtime_error, the type writeSignedPair catches to clean up.
void writeFlushed(platform::FileSystem& fileSystem, const fs::path& target,
                  std::string_view content) {
  // Under the channel lock this process alone writes these names, so a killed writer's
  // temporaries may go.
  platform::AtomicWriteResult written =
      platform::writeFileAtomically(fileSystem, target, content, {.removeStaleTemporaries = true});
  if (!written.ok()) fail(written.describe(target));
}

}  // namespace

void writeSignedPair(platform::FileSystem& fileSystem, const fs::path& dir, const std::string& name,
                     std::string_view document, std::string_view signature) {
  const PairNames names(dir, name);
  auto removeNewFiles = [&] {
    fileSystem.remove(names.newDocument);
    fileSystem.remove(names.newSignature);
  };
  // A copy from an earlier run must not stay: without a current document nothing below overwrites
  // it, and repairSignedPair could take it for this write's predecessor.
  fileSystem.remove(names.oldDocument);
  const bool hadDocument = present(names.document);
  if (hadDocument) {
    // Copied, not renamed, so the document stays available under its own name until the new one
    // replaces it.
    if (std::error_code error = fileSystem.copyFile(names.document, names.oldDocument)) {
      fail("cannot keep a copy of " + utf8(names.document) + " at " + utf8(names.oldDocument) +
           ": " + error.message());
    }
  }
  // Both new files are complete before either rename. Up to here the pair in place is untouched,
  // so a failure only needs the helper files removed.
  try {
    writeFlushed(fileSystem, names.newDocument, document);
    writeFlushed(fileSystem, names.newSignature, signature);
  } catch (const std::runtime_error&) {
    removeNewFiles();
    fileSystem.remove(names.oldDocument);
    throw;
  }
  // The document has to go first: a stop after this rename leaves the new document with its
  // signature waiting at ".sig.new", which repairSignedPair can complete. It has no case for a new
  // signature in place with the document still waiting.
  if (std::error_code error = fileSystem.rename(names.newDocument, names.document)) {
    removeNewFiles();
    fileSystem.remove(names.oldDocument);
    fail("cannot rename to " + utf8(names.document) + ": " + error.message());
  }
  if (std::error_code error = fileSystem.rename(names.newSignature, names.signature)) {
    const std::string reason = "cannot rename to " + utf8(names.signature) + ": " + error.message();
    // On a first publish there is no old document to return to, so the new one is removed and does
    // not stay behind unsigned.
    std::error_code back = hadDocument ? fileSystem.rename(names.oldDocument, names.document)
                                       : fileSystem.remove(names.document);
    if (back) {
      // The waiting signature stays: with it the next repair completes the new pair.
      fail(reason + "; " + name +
           " and its signature do not match until the next `mirel-publish release` or "
           "`mirel-publish verify` repairs them");
    }
    fileSystem.remove(names.newSignature);
    fileSystem.syncFolder(dir);
    fail(reason + "; the previous " + name + " was put back");
  }
  // The folder is synced before the old copy goes, so the way back remains until both renames have
  // been flushed.
  fileSystem.syncFolder(dir);
  fileSystem.remove(names.oldDocument);
}

PairRepair repairSignedPair(platform::FileSystem& fileSystem, const fs::path& dir,
                            const std::string& name, const PublicKey& key) {
  const PairNames names(dir, name);
  PairRepair repair;
  const std::optional<std::string> document = readIfPresent(names.document);
  const std::optional<std::string> signature = readIfPresent(names.signature);
  // Each removal is called before "|| removed"; the other way round, the first success would skip
  // the remaining files.
  auto dropLeftovers = [&] {
    bool removed = removeIfPresent(fileSystem, names.newDocument);
    removed = removeIfPresent(fileSystem, names.newSignature) || removed;
    removed = removeIfPresent(fileSystem, names.oldDocument) || removed;
    return removed;
  };

  // Both files missing is a valid state: a first publish stopped before its renames leaves only
  // ".new" files, which are dropped here. Just one of the two missing is not Absent and goes on to
  // the checks below.
  if (signs(signature, document, key) || (!document && !signature)) {
    repair.state = document ? PairState::Sound : PairState::Absent;
    if (dropLeftovers()) repair.note = "removed what an interrupted publish of " + name + " left";
    return repair;
  }
  // Cut between the two renames: the new document is in place, its signature still waits.
  if (signs(readIfPresent(names.newSignature), document, key)) {
    // Replaces the old signature. If the rename fails, the leftovers stay so that a later repair
    // can try again.
    if (std::error_code error = fileSystem.rename(names.newSignature, names.signature)) {
      repair.state = PairState::Broken;
      repair.note = "cannot complete the interrupted publish of " + name + ": " + error.message();
      return repair;
    }
    fileSystem.syncFolder(dir);
    dropLeftovers();
    repair.state = PairState::Completed;
    repair.note = "completed an interrupted publish: the signature of the new " + name +
                  " was moved into place";
    return repair;
  }
  // The signature in place belongs to the kept old document.
  if (signs(signature, readIfPresent(names.oldDocument), key)) {
    // Reached when no waiting signature fits the document in place, for instance because
    // ".sig.new" is gone. The old copy overwrites the new document, and the signature already in
    // place fits again.
    if (std::error_code error = fileSystem.rename(names.oldDocument, names.document)) {
      repair.state = PairState::Broken;
      repair.note = "cannot restore the previous " + name + ": " + error.message();
      return repair;
    }
    fileSystem.syncFolder(dir);
    dropLeftovers();
    repair.state = PairState::Restored;
    repair.note = "an interrupted publish left " + name + " without its signature: the previous " +
                  name + " was put back";
    return repair;
  }
  // No combination verifies with this key, as when the pair was signed with another one. Files and
  // leftovers stay untouched, and no note is set.
  repair.state = PairState::Broken;
  return repair;
}

}  // namespace mirel::publisher
