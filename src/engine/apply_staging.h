// Moving staged files into the installation, postponing what cannot be replaced yet, and the
// update of the launcher (or updater) itself.
//
// Everything here runs on the update run's thread after its workers have ended (or on the
// updater's main thread for --apply-pending). A target that cannot be overwritten is moved
// aside to its name + ".krn-alt" and the new file takes its place; a target that cannot even
// be moved stays, and its replacement is listed in "pending-replace.json" for the next run or
// `mirel-update --apply-pending`. Installed files keep or gain the execute bit: the staged file
// carries it when the manifest asked (see fetchObject), and a replaced file that was
// executable passes it on.
//
// A postponed replacement names the SHA-256 its staged file must have; it is carried out only
// when the file still has it, and every item that is dropped (whatever the reason) also
// leaves "installed.json" no longer vouching for its target, so the next run fetches it.
//
//   const std::filesystem::path installDir = "/opt/mirel";
//   ProgressCallback emit = [](const ProgressEvent&) {};
//   ApplyOutcome outcome = applyStaging(installDir, {"mirel", "data/a.pak"}, emit);
//   if (outcome.restartNeeded) return;  // "pending-replace.json" was written
//   // next time, once the old program (pid 4242) has ended:
//   applyPendingReplacements(installDir, 4242);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/file_planning.h"
#include "engine/progress_event.h"
#include "engine/release/manifest.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace mirel::engine {

// One postponed replacement: the staged source, the target and the content's lower-case hex
// SHA-256 (empty: unknown, as in files written before it was kept; the record's hash for the
// target then stands in).
struct PendingMove {
  std::filesystem::path from;
  std::filesystem::path to;
  std::string sha256;

  bool operator==(const PendingMove&) const = default;
};

struct ApplyOutcome {
  bool restartNeeded = false;
  std::vector<PendingMove> pending;  // this call's own postponed moves, in apply order
};

// Moves `source` over `target`: creates the target's folder; renames; when the target exists
// and the rename fails, deletes the target and renames again; when that fails too, moves the
// target to target + ".krn-alt" (deleting an old one first) and renames once more, moving the
// target back when that last rename fails. The new file is made executable when the file it
// replaces was. A missing source fails at once and leaves the target alone. Returns whether
// the source now lies at the target.
bool replaceFile(const std::filesystem::path& source, const std::filesystem::path& target,
                 platform::FileSystem& fs = platform::defaultFileSystem());

// Moves each staged path (relative, in job order) from stagingDir into the installation,
// emitting Apply (file with "/" separators, 0 / 0, "apply") before each. Where the file
// system offers a TreeMover, a path in normal form whose target name is free moves by folder
// in one call; every other one goes through replaceFile. Replacements that fail
// are collected (with sha256s[i] when given, one hash per path) and written to
// "pending-replace.json" after `stillPending`, the items of an earlier run that are still
// valid, so that one write keeps both. Throws "missing staged file: " + path
// (files moved so far stay moved), filesystem_error ("exists") when a status query fails, and
// "cannot write pending-replace.json".
ApplyOutcome applyStaging(const std::filesystem::path& installDir,
                          const std::vector<std::string>& paths, const ProgressCallback& callback,
                          platform::FileSystem& fs = platform::defaultFileSystem(),
                          const std::vector<std::string>& sha256s = {},
                          const std::vector<PendingMove>& stillPending = {});

// Replaces installDir/"pending-replace.json" through platform::writeFileAtomically (stale
// temporaries of killed runs removed first) with {"items": [{"from", "sha256", "to"}...]} ("sha256"
// only when known): "/" separators, two-space indentation, no final newline. Throws
// platform::Failure (FileSystem) "cannot write pending-replace.json"; the old file then stays and
// no temporary is left.
void writePendingReplacements(const std::filesystem::path& installDir,
                              const std::vector<PendingMove>& items,
                              platform::FileSystem& fs = platform::defaultFileSystem());

// One item of "pending-replace.json" as written: UTF-8 paths, not yet checked.
struct PendingReplacement {
  std::string from;
  std::string to;
  std::string sha256;  // empty when the item has none
};

// The text writePendingReplacements writes for `items`. Pure; throws the JSON library's error
// for a path that is not valid UTF-8.
std::string serializePendingReplacements(const std::vector<PendingMove>& items);

// The items of a "pending-replace.json" text, in file order. Pure; throws the JSON library's
// error for a malformed text ("items" a required array, "from" and "to" required strings,
// "sha256" an optional string).
std::vector<PendingReplacement> parsePendingReplacements(std::string_view text);

// The items of installDir/"pending-replace.json" as paths; none when there is no such file.
// Throws as parsePendingReplacements, and Failure (FileSystem) when the file cannot be read.
std::vector<PendingMove> readPendingReplacements(const std::filesystem::path& installDir);

// How applyPendingReplacements waits for a process; tests hand in their own.
struct ProcessWait {
  std::function<bool(platform::ProcessId)> isAlive;  // empty: isProcessAlive
  platform::Clock* clock = nullptr;                  // the pauses between looks; null: steady
};

// Told, on the caller's thread, of each pending item dropped; the text names the reason,
// "from" and "to". A caller that reports success must not do so after a drop.
using PendingDropReport = std::function<void(const std::string&)>;

// Retries the replacements of "pending-replace.json" (installDir made absolute first). No
// file: true. With a pid other than 0, first waits for that process to end (checks up to 600
// times, 100 ms apart, then goes on anyway). Dropped, each reported to `onDropped`: items
// that pendingItemProblem (pending_item_check.h) refuses, items whose source is gone, items
// whose staged file lacks the item's SHA-256 (or, without one, the hash "installed.json"
// records for the target; no hash known counts as lacking it; the file is deleted). Items that
// still cannot be replaced are kept. The targets of dropped items, and of moved ones whose
// record names other content, are then removed from "installed.json" (one crash-safe write,
// before the pending file changes). Nothing kept: deletes the file and the staging folder,
// returns true; otherwise rewrites the file with the kept items and returns false. Returns
// false when the file cannot be opened; throws the JSON library's error for a malformed file
// or record, "cannot write pending-replace.json" and what writeInstalledState throws.
bool applyPendingReplacements(const std::filesystem::path& installDir, platform::ProcessId pid,
                              platform::FileSystem& fs = platform::defaultFileSystem(),
                              const ProcessWait& wait = {},
                              const PendingDropReport& onDropped = {});

// Deletes entries directly inside installDir whose name is longer than 8 characters and ends
// with ".krn-alt". Never fails: errors end the clean-up quietly.
void removeAltFiles(const std::filesystem::path& installDir,
                    platform::FileSystem& fs = platform::defaultFileSystem());

// False for 0; otherwise whether the process is still running.
bool isProcessAlive(platform::ProcessId pid);

// The release path of the running program: its path below installDir (folders made real)
// when it lies there, else its file name, the top-level entry deployLauncher copies from.
std::string ownReleasePath(const std::filesystem::path& launcherExe,
                           const std::filesystem::path& installDir);

// The first manifest entry at exactly the program's own release path (case matters; a
// program of the same name in another folder is another program), when launcherExe is
// missing, unreadable or has another SHA-256; otherwise nullptr.
const ManifestFile* findLauncherUpdate(const ReleaseManifest& manifest,
                                       const std::filesystem::path& launcherExe,
                                       const std::filesystem::path& installDir);

// The run's launcher update check: when findLauncherUpdate finds an entry, enqueueJob it
// (nothing is added when planning queued that path) and emit SelfUpdate (file = entry path,
// 0 / entry size, message = manifest version). Returns whether a launcher update was found.
bool checkLauncherUpdate(const ReleaseManifest& manifest, const std::filesystem::path& launcherExe,
                         const std::filesystem::path& installDir, JobList& jobs,
                         const ProgressCallback& emit);

// Copies a regular `source` to target + ".krn-neu" and replaceFile()s that over `target`;
// on failure deletes the ".krn-neu" copy and sets `result` to false. A source that is not a
// readable regular file is skipped without touching `result`.
void placeFile(const std::filesystem::path& source, const std::filesystem::path& target,
               bool& result, platform::FileSystem& fs = platform::defaultFileSystem());

// After a launcher update in the installation: unless launcherFolder is installDir itself
// (compared as the same folder on disk), places the launcher and updater programs and every
// file under "ui" from installDir into launcherFolder (a link that resolves outside "ui" is
// skipped). Returns false when any placement failed; throws filesystem_error
// ("directory_entry::status") when the walk of "ui" fails.
bool deployLauncher(const std::filesystem::path& installDir,
                    const std::filesystem::path& launcherFolder,
                    platform::FileSystem& fs = platform::defaultFileSystem());

}  // namespace mirel::engine
