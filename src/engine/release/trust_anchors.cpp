/*
 * Looks up keys and roots in trust-anchors files and replaces the active file with a newer one.
 * The functions that take a path read the file and hand its bytes to their in-memory counterparts,
 * which check length and magic before they use an offset. Key lookup walks the dated records,
 * whereas adoption compares only the root in the header. The active path is taken from the
 * environment anew on each call, so no state is kept here. Before a release is applied,
 * refuseReleaseOverActiveAnchors keeps its ordinary files off the active file, which leaves
 * adoption as the route that compares roots.
 */
#include "engine/release/trust_anchors.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "engine/file_planning.h"
#include "engine/hex.h"
#include "engine/installation_layout.h"
#include "engine/release/release_path.h"
#include "engine/release/trust_anchors_format.h"
#include "platform/atomic_file.h"
#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/paths.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
namespace format = anchors_format;

// 6 + 32 = 38, less than the full header of 72 bytes, so a root can be read from a file that is
// too short for a key lookup.
constexpr size_t kRootEnd = format::kRootAt + format::kKeySize;

// compare() clamps to the text's length, so input shorter than the magic is simply unequal and
// nothing is read past its end.
bool hasMagic(std::string_view bytes) {
  return bytes.compare(0, format::kMagic.size(), format::kMagic) == 0;
}

// Shifts make the result independent of the host's byte order: bytes 02 01 give 0x0102 = 258. The
// cast to unsigned char keeps a byte of 0x80 or more from spreading its sign over the higher bits.
// The caller must have checked that offset + size lies within the bytes, and size may be at most
// 8.
uint64_t readLittleEndian(std::string_view bytes, size_t offset, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return value;
}

// Copies without a bounds check; both callers have already compared the file's size with the end
// of the record or of the root.
AnchorKey keyAt(std::string_view bytes, size_t offset) {
  AnchorKey key{};
  std::memcpy(key.data(), bytes.data() + offset, key.size());
  return key;
}

// `record` is the record's offset in the file, to which the field offsets are added. The dates are
// compared as signed numbers, so times before 1970 work, and a record whose start lies after its
// end matches at no time.
bool recordMatches(std::string_view bytes, size_t record, AnchorRole role, int64_t now) {
  uint8_t recordRole = static_cast<uint8_t>(bytes[record + format::kRoleAt]);
  int64_t validFrom =
      static_cast<int64_t>(readLittleEndian(bytes, record + format::kValidFromAt, 8));
  int64_t validUntil =
      static_cast<int64_t>(readLittleEndian(bytes, record + format::kValidUntilAt, 8));
  uint8_t status = static_cast<uint8_t>(bytes[record + format::kStatusAt]);
  return recordRole == static_cast<uint8_t>(role) && format::isUsableStatus(status) &&
         validFrom <= now && now <= validUntil;
}

// A failing status query other than "not found" is an error of its own, not an absent file.
bool existsOrThrow(const fs::path& path) {
  std::error_code error;
  bool present = fs::exists(path, error);
  if (error) throw fs::filesystem_error("exists", path, error);
  return present;
}

// A variable set to an empty text counts as unset, so the search moves on to the next name.
std::optional<std::string> nonEmptyVariable(const char* name) {
  std::optional<std::string> value = platform::environmentValue(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

fs::path trustAnchorsPath() {
  for (const char* name : {"MIREL_TRUST_ANCHORS", "KRN_TRUST_ANCHORS"}) {
    if (std::optional<std::string> value = nonEmptyVariable(name))
      return platform::pathFromUtf8(*value);
  }
  return {};
}

std::optional<AnchorKey> findAnchorKey(const fs::path& path, AnchorRole role, int64_t now) {
  std::string bytes;
  if (!platform::readWholeFile(path, &bytes)) return std::nullopt;
  return findAnchorKeyInBytes(bytes, role, now);
}

std::optional<AnchorKey> findAnchorKeyInBytes(std::string_view bytes, AnchorRole role,
                                              int64_t now) {
  if (bytes.size() < format::kHeaderSize || !hasMagic(bytes)) return std::nullopt;
  size_t count = static_cast<size_t>(readLittleEndian(bytes, format::kCountAt, 2));
  std::optional<AnchorKey> candidate;
  for (size_t index = 0; index < count; ++index) {
    // Two records need 72 + 2 * 154 = 380 bytes; with 379 the result is nothing, even if the first
    // one matched. The 16-bit count keeps this product far from overflowing.
    size_t record = format::kHeaderSize + format::kRecordSize * index;
    // A file shorter than its count says is damaged as a whole, whatever matched before.
    if (bytes.size() < record + format::kRecordSize) return std::nullopt;
    // No early exit on a match: a later matching record replaces an earlier one, and the length
    // check must still reach the last counted record.
    if (recordMatches(bytes, record, role, now)) candidate = keyAt(bytes, record + format::kKeyAt);
  }
  return candidate;
}

std::optional<AnchorKey> findAnchorKey(const fs::path& path, AnchorRole role) {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  return findAnchorKey(path, role, now);
}

std::optional<AnchorKey> readAnchorRoot(const fs::path& path) {
  std::string bytes;
  if (!platform::readWholeFile(path, &bytes)) return std::nullopt;
  return anchorRootOfBytes(bytes);
}

std::optional<AnchorKey> anchorRootOfBytes(std::string_view bytes) {
  if (bytes.size() < kRootEnd || !hasMagic(bytes)) return std::nullopt;
  return keyAt(bytes, format::kRootAt);
}

bool adoptTrustAnchors(const fs::path& active, const fs::path& newFile, const fs::path& destination,
                       std::string& message, platform::FileSystem& fileSystem) {
  // Read once: the bytes whose root was checked are the bytes that are written.
  std::string newBytes;
  std::optional<AnchorKey> newRoot;
  if (platform::readWholeFile(newFile, &newBytes)) newRoot = anchorRootOfBytes(newBytes);
  // An unreadable new file and one without a root end here alike, before the active file is looked
  // at.
  if (!newRoot) {
    message = "Neue Anker ungültig.";
    return false;
  }
  // With no active file there is no root to compare, so the new file's root is accepted. A file
  // that exists but yields no root is refused instead of being treated as absent, since otherwise
  // damage would switch the comparison off.
  if (!active.empty() && existsOrThrow(active)) {
    std::optional<AnchorKey> activeRoot = readAnchorRoot(active);
    if (!activeRoot) {
      message = "Bestehende Anker unlesbar.";
      return false;
    }
    if (*activeRoot != *newRoot) {
      message = "Neue Anker haben eine andere Wurzel – Ablehnung.";
      return false;
    }
  }
  std::error_code error;
  // The error is not examined here; a directory that is still missing makes the write below fail,
  // which is then reported.
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), error);

  // Flushed before the rename, so a crash cannot leave an empty active file behind.
  platform::AtomicWriteResult written =
      platform::writeFileAtomically(fileSystem, destination, newBytes);
  // Tested before ok(), which would otherwise give a failed rename the general message about
  // writing.
  if (written.failedStep == platform::AtomicWriteStep::Rename) {
    message = "Anker konnten nicht aktiviert werden.";
    return false;
  }
  if (!written.ok()) {
    message = "Anker konnten nicht geschrieben werden.";
    return false;
  }
  message = "Vertrauensanker übernommen.";
  return true;
}

void adoptInstalledAnchors(const fs::path& installDir) {
  fs::path active = trustAnchorsPath();
  // The first candidate present decides alone: if it is refused, the later ones are not tried.
  for (const fs::path& candidate : InstallationLayout(installDir).shippedAnchorFiles()) {
    if (!existsOrThrow(candidate)) continue;
    if (active.empty()) return;  // no active file to update
    std::string message;
    adoptTrustAnchors(active, candidate, active, message);
    return;
  }
}

void refuseReleaseOverActiveAnchors(const ReleaseManifest& manifest, const fs::path& installDir) {
  const fs::path active = trustAnchorsPath();
  if (active.empty()) return;
  const std::string activePath = InstallationLayout(installDir).releasePathOf(active);
  if (activePath.empty()) return;
  // Extending the full path by the infix catches temporaries whatever follows it, without refusing
  // other files that merely begin with the same name.
  const std::string temporaryPrefix = activePath + std::string(platform::kTemporaryInfix);
  auto refuse = [&](const std::string& path) {
    if (path == activePath || path.starts_with(temporaryPrefix)) {
      throw platform::Failure(
          platform::FailureCode::BadManifest,
          "file path names a file the updater keeps for itself: \"" + printablePath(path) + "\"");
    }
  };
  for (const ManifestFile& file : manifest.files) {
    refuse(file.path);
    for (size_t i = 0; i < file.patches.size(); ++i) {
      // A patch without a path of its own is stored under a name derived from its file and index,
      // so that derived name is the one to check.
      refuse(file.patches[i].path.empty() ? patchFilePath(file.path, i) : file.patches[i].path);
    }
  }
}

std::vector<uint8_t> resolveChannelKey(std::string_view publicKeyHex, bool live) {
  if (std::optional<std::vector<uint8_t>> key = parseHexOfSize(publicKeyHex, 32)) return *key;
  fs::path path = trustAnchorsPath();
  if (path.empty()) return {};
  AnchorRole first = live ? AnchorRole::UpdateLive : AnchorRole::UpdateTest;
  AnchorRole second = live ? AnchorRole::UpdateTest : AnchorRole::UpdateLive;
  for (AnchorRole role : {first, second}) {
    if (std::optional<AnchorKey> key = findAnchorKey(path, role)) return {key->begin(), key->end()};
  }
  return {};
}

}  // namespace mirel::engine
