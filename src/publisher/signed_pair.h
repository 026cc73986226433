// A signed document and its signature, replaced as one pair: "release.json" with
// "release.json.sig", "theme.json" with "theme.json.sig".
//
// A client accepts a document only beside the signature made for it, so a channel must never
// hold the new document with the old signature. writeSignedPair takes these steps, and a
// crash at any of them leaves what the right-hand side says:
// 1. copy the current document to "<name>.old": the old pair;
// 2. write and flush "<name>.new", then "<name>.sig.new": the old pair;
// 3. rename "<name>.new" over "<name>": the new document with the old signature, and
//  "<name>.sig.new" waiting;
// 4. rename "<name>.sig.new" over "<name>.sig" (last), flush: the new pair;
// 5. remove "<name>.old": the new pair.
// A failure (not a crash) in step 4 moves "<name>.old" back, so a failed write leaves the old
// pair. What a crash leaves, repairSignedPair mends: it finishes step 4 when the waiting
// signature is the document's, moves "<name>.old" back when that is the signature's document,
// and removes the leftovers of an interrupted write once the pair is sound.
//
// Main thread; the caller holds the channel folder's lock (channel_lock.h) for both.
//
//   auto publish = [](std::string_view text, std::string_view signature, const PublicKey& key) {
//     platform::FileSystem& fs = platform::defaultFileSystem();
//     PairRepair repair = repairSignedPair(fs, "channel", "release.json", key);  // after a crash
//     writeSignedPair(fs, "channel", "release.json", text, signature);
//   };
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "publisher/keys.h"

namespace mirel::publisher {

// Writes the pair through the steps above. Throws std::runtime_error naming the step that
// failed; the folder then holds the old pair (or, when even moving the old document back
// failed, the text says that the next `release` or `verify` repairs it).
void writeSignedPair(platform::FileSystem& fileSystem, const std::filesystem::path& dir,
                     const std::string& name, std::string_view document,
                     std::string_view signature);

enum class PairState {
  Absent,     // neither document nor signature (nothing published yet)
  Sound,      // the signature is the document's; leftovers of an interrupted write removed
  Completed,  // a write cut between its two renames was finished: the new pair stands
  Restored,   // the document was put back to the one the signature belongs to: the old pair
  Broken,     // document and signature do not match and nothing at hand mends them
};

struct PairRepair {
  PairState state = PairState::Absent;
  std::string note;  // what was done, for the studio's output; empty when nothing was
};

// Brings the pair back to one a client accepts under `key`, as described above. Never throws
// for the state of the folder; a failed rename leaves the state Broken with the reason in note.
PairRepair repairSignedPair(platform::FileSystem& fileSystem, const std::filesystem::path& dir,
                            const std::string& name, const PublicKey& key);

}  // namespace mirel::publisher
