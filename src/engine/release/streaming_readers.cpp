/*
 * Fills a ReleaseManifest or an InstalledState directly from JSON parser events, without building
 * a document tree in between. Each reader is a small state machine: a key event remembers the
 * current member, the value event after it stores into the field that member stands for, and start
 * and end events move between nesting levels. An event that does not fit returns false, which
 * stops the parser and makes the public function return nullopt, so the caller can read the text
 * another way. The level reaches Done only when the top object closes with its required members
 * present. Rules on expiry and file paths run after that, on the complete manifest.
 */
#include "engine/release/streaming_readers.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/hex.h"
#include "engine/release/manifest_rules.h"

namespace mirel::engine {
namespace {

using Json = nlohmann::json;

// The parts of nlohmann's event interface both readers share: values below a member they do
// not know are skipped whatever their shape, and every event the readers do not expect ends
// the reading (returning false stops the parser, and the caller falls back to the tree).
class EventReader {
 public:
  // JSON text has no binary values, but the event interface requires the handler.
  bool binary(Json::binary_t&) { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 protected:
  // A whole value under an unknown member: entered at its first event, left at its last.
  bool skipping() const { return skipDepth_ > 0; }
  // The depth counts nested containers, so the end of an inner one does not end the skip. For an
  // unknown member with the value {"a": [1]} it goes 1, 2, 1, 0, and reading resumes after the
  // last brace.
  bool enterSkipped() {
    ++skipDepth_;
    return true;
  }
  bool leaveSkipped() {
    --skipDepth_;
    return true;
  }

  // A member seen twice in one object: the tree would keep the last one; rare enough to leave
  // to the tree.
  static bool firstTime(uint32_t& seen, int key) {
    // The key is a bit position, so it must stay below 32; the "unknown" keys are not passed in by
    // the callers.
    const uint32_t bit = 1u << key;
    if ((seen & bit) != 0) return false;
    seen |= bit;
    return true;
  }

  // Whole numbers only: the programs never write fractions, and the tree-based readers have
  // their own rules for them.
  template <typename Integer>
  static bool fits(uint64_t value) {
    // The largest value of a type is not negative, so widening it to uint64_t keeps it exact. For
    // int32_t, 2147483647 fits and 2147483648 does not.
    return value <= static_cast<uint64_t>(std::numeric_limits<Integer>::max());
  }
  template <typename Integer>
  static bool fits(int64_t value) {
    // Values from zero up go to the unsigned overload, which avoids comparing signed with
    // unsigned. A negative value fits only a signed type: -5 fits int32_t but not uint64_t.
    if (value >= 0) return fits<Integer>(static_cast<uint64_t>(value));
    return std::numeric_limits<Integer>::is_signed &&
           value >= static_cast<int64_t>(std::numeric_limits<Integer>::min());
  }

 private:
  int skipDepth_ = 0;
};

// Where a manifest reader stands: which container it is in.
enum class ManifestLevel { Outside, Top, Files, File, Patches, Patch, Done };

// The values double as bit positions in topSeen_, so they count up from 0, and kTopUnknown stays
// last as a marker without a bit of its own.
enum TopKey {
  kProtocolVersion,
  kFormatVersion,
  kChannel,
  kVersion,
  kStand,
  kChangeSet,
  kMinLauncherVersion,
  kKeyId,
  kGeneratedUtc,
  kThemeSha256,
  kExpiresUtc,
  kFiles,
  kTopUnknown
};
// Bit positions in fileSeen_, which starts again at 0 for each entry of "files".
enum FileKey {
  kFilePath,
  kFileSha256,
  kFileSize,
  kFilePatches,
  kFileExecutable,
  kFileChunks,
  kFileUnknown
};
// Bit positions in patchSeen_, which starts again at 0 for each patch.
enum PatchKey { kPatchFrom, kPatchSha256, kPatchSize, kPatchPath, kPatchUnknown };

// Exact, case-sensitive match. A new member needs an enum value, a row here and a place that
// stores its value; without the last, its value event returns false and ends the reading.
TopKey topKey(std::string_view key) {
  static constexpr std::pair<std::string_view, TopKey> kKeys[] = {
      {"protocolVersion", kProtocolVersion},
      {"formatVersion", kFormatVersion},
      {"channel", kChannel},
      {"version", kVersion},
      {"stand", kStand},
      {"changeSet", kChangeSet},
      {"minLauncherVersion", kMinLauncherVersion},
      {"keyId", kKeyId},
      {"generatedUtc", kGeneratedUtc},
      {"themeSha256", kThemeSha256},
      {"expiresUtc", kExpiresUtc},
      {"files", kFiles}};
  for (const auto& [name, value] : kKeys) {
    if (name == key) return value;
  }
  return kTopUnknown;
}

FileKey fileKey(std::string_view key) {
  if (key == "path") return kFilePath;
  if (key == "sha256") return kFileSha256;
  if (key == "size") return kFileSize;
  if (key == "patches") return kFilePatches;
  if (key == "executable") return kFileExecutable;
  if (key == "chunks") return kFileChunks;
  return kFileUnknown;
}

PatchKey patchKey(std::string_view key) {
  if (key == "fromSha256") return kPatchFrom;
  if (key == "sha256") return kPatchSha256;
  if (key == "size") return kPatchSize;
  if (key == "path") return kPatchPath;
  return kPatchUnknown;
}

// While the level is File or Patch, files.back() is the entry being read, and on Patch
// patches.back() is the open patch. The handlers rely on this when they store a value, so an entry
// must be appended before the level changes.
class ManifestReader : public EventReader {
 public:
  ReleaseManifest& manifest() { return manifest_; }

  // True when the document was complete and every rule held.
  bool finished() const { return level_ == ManifestLevel::Done; }

  // Whether the document has the member "expiresUtc" (of any value: acceptExpiry judges it).
  bool hasExpiry() const { return has(topSeen_, kExpiresUtc); }

  bool null() {
    if (skipping() || unknownMember()) return true;
    // "changeSet": null means absent, as in the tree; any other null is a type error there.
    return level_ == ManifestLevel::Top && topKey_ == kChangeSet;
  }

  bool boolean(bool value) {
    if (skipping() || unknownMember()) return true;
    // "executable" is the one known member that takes a boolean; true or false anywhere else is a
    // type error and ends the reading.
    if (level_ != ManifestLevel::File || fileKey_ != kFileExecutable) return false;
    manifest_.files.back().executable = value;
    return true;
  }

  // The parser reports negative whole numbers here and the others as unsigned, so both events
  // share one template and the range tests deal with the sign.
  bool number_integer(Json::number_integer_t value) { return integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return integer(value); }
  // Whole numbers too large for 64 bits also arrive as floats, so an oversized "size" ends the
  // reading here just as 1.5 does.
  bool number_float(Json::number_float_t, const std::string&) {
    return skipping() || unknownMember();
  }

  bool string(std::string& value) {
    if (skipping()) return true;
    // Before the skip of unknown members, which takes "chunks" values of any other type.
    if (level_ == ManifestLevel::File && fileKey_ == kFileChunks) {
      // A value this client cannot use is ignored, as the tree-based reader ignores it.
      if (isLowerHex(value, 64)) manifest_.files.back().chunksSha256.assign(value);
      return true;
    }
    if (unknownMember()) return true;
    // Null when the current member is known but takes no string, such as "size": "5", or when the
    // string stands directly in a list or at the root.
    std::string* field = stringField();
    if (field == nullptr) return false;
    field->assign(value);
    return true;
  }

  bool start_object(std::size_t) {
    // Must come before the switch: an object under an unknown member would otherwise be refused by
    // the default case.
    if (skipping() || unknownMember()) return enterSkipped();
    switch (level_) {
      case ManifestLevel::Outside: level_ = ManifestLevel::Top; return true;
      case ManifestLevel::Files:
        // A new entry starts with no members seen. Without the reset, "path" in the second file
        // would count as a repeat and end the reading.
        manifest_.files.emplace_back();
        fileSeen_ = 0;
        level_ = ManifestLevel::File;
        return true;
      case ManifestLevel::Patches:
        manifest_.files.back().patches.emplace_back();
        patchSeen_ = 0;
        level_ = ManifestLevel::Patch;
        return true;
      // An object where a known member wants something else, such as "files": {} or "path": {}.
      default: return false;
    }
  }

  bool end_object() {
    // While skipping, the brace belongs to the unknown value and must not close the file, patch or
    // manifest around it.
    if (skipping()) return leaveSkipped();
    switch (level_) {
      case ManifestLevel::Top: return endTop();
      case ManifestLevel::File: return endFile();
      case ManifestLevel::Patch: return endPatch();
      default: return false;
    }
  }

  // Lists are accepted only as the values of "files" and "patches"; any other list is either
  // skipped with its unknown member or ends the reading.
  bool start_array(std::size_t) {
    if (skipping() || unknownMember()) return enterSkipped();
    if (level_ == ManifestLevel::Top && topKey_ == kFiles) {
      level_ = ManifestLevel::Files;
      return true;
    }
    if (level_ == ManifestLevel::File && fileKey_ == kFilePatches) {
      level_ = ManifestLevel::Patches;
      return true;
    }
    return false;
  }

  bool end_array() {
    if (skipping()) return leaveSkipped();
    if (level_ == ManifestLevel::Files) {
      level_ = ManifestLevel::Top;
      // Back in the top object with no current member until the next key event.
      topKey_ = kTopUnknown;
      return true;
    }
    if (level_ == ManifestLevel::Patches) {
      level_ = ManifestLevel::File;
      fileKey_ = kFileUnknown;
      return true;
    }
    return false;
  }

  bool key(std::string& name) {
    // Names inside a skipped value must leave the state alone. Otherwise a "channel" within an
    // unknown object would be marked as seen, and the real one would look like a repeat.
    if (skipping()) return true;
    switch (level_) {
      case ManifestLevel::Top:
        topKey_ = topKey(name);
        // Unknown names may repeat, since their values are dropped anyway; a known name may come
        // once.
        return topKey_ == kTopUnknown || firstTime(topSeen_, topKey_);
      case ManifestLevel::File:
        fileKey_ = fileKey(name);
        return fileKey_ == kFileUnknown || firstTime(fileSeen_, fileKey_);
      case ManifestLevel::Patch:
        patchKey_ = patchKey(name);
        return patchKey_ == kPatchUnknown || firstTime(patchSeen_, patchKey_);
      default: return false;
    }
  }

 private:
  // Members whose value is skipped: unknown ones, and "chunks" unless it is a string.
  bool unknownMember() const {
    // Outside, Files and Patches do not appear here, so a wrong value at the root or directly in a
    // list is refused, not skipped.
    return (level_ == ManifestLevel::Top && topKey_ == kTopUnknown) ||
           (level_ == ManifestLevel::File &&
            (fileKey_ == kFileUnknown || fileKey_ == kFileChunks)) ||
           (level_ == ManifestLevel::Patch && patchKey_ == kPatchUnknown);
  }

  // The pointer leads into manifest_ and holds only until the lists grow, so the caller assigns
  // through it at once.
  std::string* stringField() {
    if (level_ == ManifestLevel::Top) {
      switch (topKey_) {
        case kChannel: return &manifest_.channel;
        case kVersion: return &manifest_.version;
        case kStand: return &manifest_.stand;
        case kMinLauncherVersion: return &manifest_.minLauncherVersion;
        case kKeyId: return &manifest_.keyId;
        case kGeneratedUtc: return &manifest_.generatedUtc;
        case kThemeSha256: return &manifest_.themeSha256;
        case kExpiresUtc: return &manifest_.expiresUtc;
        default: return nullptr;
      }
    }
    if (level_ == ManifestLevel::File) {
      if (fileKey_ == kFilePath) return &manifest_.files.back().path;
      if (fileKey_ == kFileSha256) return &manifest_.files.back().sha256;
      return nullptr;
    }
    if (level_ == ManifestLevel::Patch) {
      ManifestPatch& patch = manifest_.files.back().patches.back();
      if (patchKey_ == kPatchFrom) return &patch.fromSha256;
      if (patchKey_ == kPatchSha256) return &patch.sha256;
      if (patchKey_ == kPatchPath) return &patch.path;
    }
    return nullptr;
  }

  // Stores a whole number when both the member and its range fit. Out of range counts as
  // unexpected: a "protocolVersion" of 3000000000 passes neither test at the top level and returns
  // false.
  template <typename Number>
  bool integer(Number value) {
    if (skipping() || unknownMember()) return true;
    if (level_ == ManifestLevel::Top) {
      if ((topKey_ == kProtocolVersion || topKey_ == kFormatVersion) && fits<int32_t>(value)) {
        (topKey_ == kProtocolVersion ? protocolVersion_ : formatVersion_) =
            static_cast<int32_t>(value);
        return true;
      }
      if (topKey_ == kChangeSet && fits<int64_t>(value)) {
        manifest_.changeSet = static_cast<int64_t>(value);
        return true;
      }
      return false;
    }
    // Refuses negative sizes before the cast, which would turn -1 into 18446744073709551615.
    if (!fits<uint64_t>(value)) return false;
    if (level_ == ManifestLevel::File && fileKey_ == kFileSize) {
      manifest_.files.back().size = static_cast<uint64_t>(value);
      return true;
    }
    if (level_ == ManifestLevel::Patch && patchKey_ == kPatchSize) {
      manifest_.files.back().patches.back().size = static_cast<uint64_t>(value);
      return true;
    }
    return false;
  }

  static bool has(uint32_t seen, int key) { return (seen & (1u << key)) != 0; }

  bool endTop() {
    // The presence bits tell a missing member from an empty one: "channel": "" passes here, no
    // "channel" at all does not.
    if (!has(topSeen_, kChannel) || !has(topSeen_, kVersion) || !has(topSeen_, kFiles))
      return false;
    // Decided at the end because the two members may come in either order. With "protocolVersion"
    // 3 and "formatVersion" 2 the result is 3, with only the latter 2, with neither 1. The test is
    // for presence, so a written 0 counts.
    manifest_.protocolVersion = protocolVersion_ ? *protocolVersion_
                                : formatVersion_ ? *formatVersion_
                                                 : 1;
    level_ = ManifestLevel::Done;
    return true;
  }

  bool endFile() {
    // "size", "patches", "executable" and "chunks" may be missing; the entry then keeps the values
    // it was created with.
    if (!has(fileSeen_, kFilePath) || !has(fileSeen_, kFileSha256)) return false;
    level_ = ManifestLevel::Files;
    return true;
  }

  bool endPatch() {
    // Unlike a file, a patch must state its size; "path" stays optional.
    if (!has(patchSeen_, kPatchFrom) || !has(patchSeen_, kPatchSha256) ||
        !has(patchSeen_, kPatchSize)) {
      return false;
    }
    level_ = ManifestLevel::Patches;
    return true;
  }

  ReleaseManifest manifest_;
  ManifestLevel level_ = ManifestLevel::Outside;
  TopKey topKey_ = kTopUnknown;
  FileKey fileKey_ = kFileUnknown;
  PatchKey patchKey_ = kPatchUnknown;
  // Not reset anywhere, since a document has one top object; hasExpiry still reads it after the
  // parse.
  uint32_t topSeen_ = 0;
  uint32_t fileSeen_ = 0;
  uint32_t patchSeen_ = 0;
  // Optional, so that endTop can tell an absent version from any number that was written.
  std::optional<int32_t> protocolVersion_;
  std::optional<int32_t> formatVersion_;
};

// Where a record reader stands.
enum class RecordLevel { Outside, Top, Files, File, Done };

// Bit positions in topSeen_, as in TopKey.
enum RecordTopKey {
  kRecordProtocolVersion,
  kRecordFormatVersion,
  kRecordChannel,
  kRecordVersion,
  kRecordFiles,
  kRecordGeneratedUtc,
  kRecordUnknown
};
// "path" and "sha256" must keep the values 0 and 1: the end of an entry tests exactly those two
// bits with the mask 3.
enum RecordFileKey { kEntryPath, kEntrySha256, kEntrySize, kEntryUnknown };

// Works like ManifestReader with one list level less. No top member is required, so even {} is a
// complete record, with protocol version 1.
class RecordReader : public EventReader {
 public:
  InstalledState& state() { return state_; }
  bool finished() const { return level_ == RecordLevel::Done; }

  // Null is accepted only under unknown members; a known member set to null ends the reading.
  bool null() { return skipping() || unknownMember(); }
  bool boolean(bool) { return skipping() || unknownMember(); }
  bool number_integer(Json::number_integer_t value) { return integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return integer(value); }
  bool number_float(Json::number_float_t, const std::string&) {
    return skipping() || unknownMember();
  }

  bool string(std::string& value) {
    if (skipping() || unknownMember()) return true;
    // The conditions below exclude each other, so at most one sets the field. It stays null for a
    // known member of another type and for strings outside an object.
    std::string* field = nullptr;
    if (level_ == RecordLevel::Top && topKey_ == kRecordChannel) field = &state_.channel;
    if (level_ == RecordLevel::Top && topKey_ == kRecordVersion) field = &state_.version;
    if (level_ == RecordLevel::Top && topKey_ == kRecordGeneratedUtc) field = &state_.generatedUtc;
    if (level_ == RecordLevel::File && fileKey_ == kEntryPath) field = &state_.files.back().path;
    if (level_ == RecordLevel::File && fileKey_ == kEntrySha256)
      field = &state_.files.back().sha256;
    if (field == nullptr) return false;
    field->assign(value);
    return true;
  }

  bool start_object(std::size_t) {
    if (skipping() || unknownMember()) return enterSkipped();
    if (level_ == RecordLevel::Outside) {
      level_ = RecordLevel::Top;
      return true;
    }
    if (level_ == RecordLevel::Files) {
      state_.files.emplace_back();
      fileSeen_ = 0;
      level_ = RecordLevel::File;
      return true;
    }
    return false;
  }

  bool end_object() {
    if (skipping()) return leaveSkipped();
    if (level_ == RecordLevel::File) {
      // "size" has bit 2 and is optional. An entry with all three members gives 7 & 3 = 3 and
      // passes; one with only "path" and "size" gives 5 & 3 = 1 and is refused.
      if ((fileSeen_ & 3u) != 3u) return false;  // path and sha256
      level_ = RecordLevel::Files;
      return true;
    }
    if (level_ == RecordLevel::Top) {
      state_.protocolVersion = protocolVersion_ ? *protocolVersion_
                               : formatVersion_ ? *formatVersion_
                                                : 1;
      level_ = RecordLevel::Done;
      return true;
    }
    return false;
  }

  bool start_array(std::size_t) {
    if (skipping() || unknownMember()) return enterSkipped();
    if (level_ == RecordLevel::Top && topKey_ == kRecordFiles) {
      level_ = RecordLevel::Files;
      return true;
    }
    return false;
  }

  bool end_array() {
    if (skipping()) return leaveSkipped();
    if (level_ != RecordLevel::Files) return false;
    level_ = RecordLevel::Top;
    topKey_ = kRecordUnknown;
    return true;
  }

  bool key(std::string& name) {
    if (skipping()) return true;
    if (level_ == RecordLevel::Top) {
      // Exact names; anything else becomes kRecordUnknown, and its value is skipped whatever its
      // shape.
      topKey_ = name == "protocolVersion" ? kRecordProtocolVersion
                : name == "formatVersion" ? kRecordFormatVersion
                : name == "channel"       ? kRecordChannel
                : name == "version"       ? kRecordVersion
                : name == "files"         ? kRecordFiles
                : name == "generatedUtc"  ? kRecordGeneratedUtc
                                          : kRecordUnknown;
      return topKey_ == kRecordUnknown || firstTime(topSeen_, topKey_);
    }
    if (level_ == RecordLevel::File) {
      fileKey_ = name == "path"     ? kEntryPath
                 : name == "sha256" ? kEntrySha256
                 : name == "size"   ? kEntrySize
                                    : kEntryUnknown;
      return fileKey_ == kEntryUnknown || firstTime(fileSeen_, fileKey_);
    }
    return false;
  }

 private:
  bool unknownMember() const {
    return (level_ == RecordLevel::Top && topKey_ == kRecordUnknown) ||
           (level_ == RecordLevel::File && fileKey_ == kEntryUnknown);
  }

  template <typename Number>
  bool integer(Number value) {
    if (skipping() || unknownMember()) return true;
    // The range is part of the condition, so a version beyond int32_t matches neither branch and
    // falls through to the refusal at the end.
    if (level_ == RecordLevel::Top &&
        (topKey_ == kRecordProtocolVersion || topKey_ == kRecordFormatVersion) &&
        fits<int32_t>(value)) {
      (topKey_ == kRecordProtocolVersion ? protocolVersion_ : formatVersion_) =
          static_cast<int32_t>(value);
      return true;
    }
    if (level_ == RecordLevel::File && fileKey_ == kEntrySize && fits<uint64_t>(value)) {
      state_.files.back().size = static_cast<uint64_t>(value);
      return true;
    }
    return false;
  }

  InstalledState state_;
  RecordLevel level_ = RecordLevel::Outside;
  RecordTopKey topKey_ = kRecordUnknown;
  RecordFileKey fileKey_ = kEntryUnknown;
  uint32_t topSeen_ = 0;
  uint32_t fileSeen_ = 0;
  std::optional<int32_t> protocolVersion_;
  std::optional<int32_t> formatVersion_;
};

// A guess at the number of entries, so the list is allocated once instead of doubling (and
// briefly holding old and new buffers) on the way: every entry names its "sha256". An
// overestimate only reserves a little more.
size_t entryEstimate(std::string_view text) {
  // The search includes both quotes, so "fromSha256" and "themeSha256" do not count, but the
  // "sha256" of a patch does: two files, one of them with one patch, give 3. The step of 8 is the
  // length of the quoted name.
  size_t count = 0;
  for (size_t at = text.find("\"sha256\""); at != std::string_view::npos;
       at = text.find("\"sha256\"", at + 8)) {
    ++count;
  }
  return count;
}

template <typename Reader>
bool readEvents(std::string_view text, Reader& reader) {
  // The parser also demands that nothing but whitespace follows the document, so text after the
  // closing brace fails here too.
  return Json::sax_parse(text.data(), text.data() + text.size(), &reader) && reader.finished();
}

}  // namespace

std::optional<ReleaseManifest> readManifestStreaming(std::string_view text) {
  ManifestReader reader;
  // Reserved before the first event, because the handlers append entries while parsing.
  reader.manifest().files.reserve(entryEstimate(text));
  if (!readEvents(text, reader)) return std::nullopt;
  // Only after the whole document: a type error anywhere sends it to the tree, which reports
  // whichever of its failures comes first; without one, the first is a path rule's, in order.
  acceptExpiry(reader.hasExpiry(), reader.manifest().expiresUtc);
  acceptFilePaths(reader.manifest().files);
  // manifest() returns a reference to the reader's member, so without the move the whole file list
  // would be copied.
  return std::move(reader.manifest());
}

std::optional<InstalledState> readInstalledStateStreaming(std::string_view text) {
  RecordReader reader;
  reader.state().files.reserve(entryEstimate(text));
  // A refused event drops the partly filled state along with the reader; the caller sees either a
  // complete record or nothing.
  if (!readEvents(text, reader)) return std::nullopt;
  return std::move(reader.state());
}

}  // namespace mirel::engine
