#include "engine/release/manifest.h"

#include <sodium.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/hex.h"
#include "engine/release/manifest_rules.h"
#include "engine/release/streaming_readers.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/sha256.h"

namespace mirel::engine {
namespace {

using Json = nlohmann::json;
using platform::Failure;
using platform::FailureCode;

[[noreturn]] void reject(const std::string& text) { throw Failure(FailureCode::BadManifest, text); }

// The library converts booleans to numbers silently; the manifest format does not.
void requireNumber(const Json& value, std::string_view key) {
  if (!value.is_number()) {
    reject("type must be number, but is " + std::string(value.type_name()) + " (\"" +
           std::string(key) + "\")");
  }
}

[[noreturn]] void outOfRange(std::string_view key) {
  reject("number out of range for \"" + std::string(key) + "\"");
}

// Whole numbers as they are, fractions cut off; values outside [low, high] are refused
// rather than wrapped, since a wrapped size or version is a wrong result.
template <typename Integer>
Integer readInteger(const Json& value, std::string_view key) {
  requireNumber(value, key);
  constexpr Integer low = std::numeric_limits<Integer>::min();
  constexpr Integer high = std::numeric_limits<Integer>::max();
  if (value.is_number_unsigned()) {
    uint64_t number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(high)) outOfRange(key);
    return static_cast<Integer>(number);
  }
  if (value.is_number_integer()) {
    int64_t number = value.get<int64_t>();
    if constexpr (std::is_signed_v<Integer>) {
      if (number < static_cast<int64_t>(low) || number > static_cast<int64_t>(high))
        outOfRange(key);
    } else {
      if (number < 0) outOfRange(key);
    }
    return static_cast<Integer>(number);
  }
  double number = std::trunc(value.get<double>());
  // The upper bound is exclusive: high + 1 is a power of two and exact as a double.
  if (!(number >= static_cast<double>(low) && number < static_cast<double>(high) + 1.0)) {
    outOfRange(key);
  }
  return static_cast<Integer>(number);
}

std::string readString(const Json& object, const char* key) {
  return object.at(key).get<std::string>();
}

void readOptionalString(const Json& object, const char* key, std::string& field) {
  auto found = object.find(key);
  if (found != object.end()) field = found->get<std::string>();
}

void requireObject(const Json& value) {
  if (!value.is_object()) {
    reject("type must be object, but is " + std::string(value.type_name()));
  }
}

ManifestPatch readPatch(const Json& entry) {
  requireObject(entry);
  ManifestPatch patch;
  patch.fromSha256 = readString(entry, "fromSha256");
  patch.sha256 = readString(entry, "sha256");
  patch.size = readInteger<uint64_t>(entry.at("size"), "size");
  readOptionalString(entry, "path", patch.path);
  acceptPatchPath(patch);
  return patch;
}

// A value this client cannot use only costs the chunked download, never the file: it is
// ignored, as older clients ignore the whole key.
void readChunksKey(const Json& entry, ManifestFile& file) {
  auto chunks = entry.find("chunks");
  if (chunks == entry.end() || !chunks->is_string()) return;
  const std::string& value = chunks->get_ref<const std::string&>();
  if (isLowerHex(value, 64)) file.chunksSha256 = value;
}

ManifestFile readFile(const Json& entry) {
  requireObject(entry);
  ManifestFile file;
  file.path = readString(entry, "path");
  file.sha256 = readString(entry, "sha256");
  if (auto size = entry.find("size"); size != entry.end()) {
    file.size = readInteger<uint64_t>(*size, "size");
  }
  if (auto patches = entry.find("patches"); patches != entry.end() && patches->is_array()) {
    for (const Json& patch : *patches) file.patches.push_back(readPatch(patch));
  }
  if (auto executable = entry.find("executable"); executable != entry.end()) {
    file.executable = executable->get<bool>();
  }
  readChunksKey(entry, file);
  acceptFilePath(file);
  return file;
}

int32_t readProtocolVersion(const Json& root) {
  for (const char* key : {"protocolVersion", "formatVersion"}) {
    auto found = root.find(key);
    if (found != root.end()) return readInteger<int32_t>(*found, key);
  }
  return 1;
}

std::optional<int64_t> readChangeSet(const Json& root) {
  auto found = root.find("changeSet");
  if (found == root.end() || found->is_null()) return std::nullopt;
  return readInteger<int64_t>(*found, "changeSet");
}

std::vector<ManifestFile> readFiles(const Json& files) {
  // An object's member values count as the list, in key order.
  if (!files.is_array() && !files.is_object()) {
    reject("type must be array, but is " + std::string(files.type_name()) + " (\"files\")");
  }
  std::vector<ManifestFile> list;
  list.reserve(files.size());
  for (const Json& entry : files) list.push_back(readFile(entry));
  refuseClashingPaths(list);
  return list;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool verifySignature(std::string_view message, std::string_view signature, std::string_view key) {
  if (signature.size() != crypto_sign_BYTES || key.size() != crypto_sign_PUBLICKEYBYTES)
    return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

namespace {

void readExpiry(const Json& root, std::string& expiresUtc) {
  readOptionalString(root, "expiresUtc", expiresUtc);
  acceptExpiry(root.contains("expiresUtc"), expiresUtc);
}

ReleaseManifest parseManifestDocument(std::string_view text) {
  // The parser skips a leading UTF-8 byte-order mark itself and rejects comments by default.
  Json root = Json::parse(text.begin(), text.end());
  requireObject(root);

  ReleaseManifest manifest;
  manifest.protocolVersion = readProtocolVersion(root);
  manifest.channel = readString(root, "channel");
  manifest.version = readString(root, "version");
  readOptionalString(root, "stand", manifest.stand);
  manifest.changeSet = readChangeSet(root);
  readOptionalString(root, "minLauncherVersion", manifest.minLauncherVersion);
  readOptionalString(root, "keyId", manifest.keyId);
  readOptionalString(root, "generatedUtc", manifest.generatedUtc);
  readOptionalString(root, "themeSha256", manifest.themeSha256);
  readExpiry(root, manifest.expiresUtc);
  manifest.files = readFiles(root.at("files"));
  return manifest;
}

}  // namespace

ReleaseManifest parseReleaseManifest(std::string_view text) {
  // Manifests of the usual shape take the fast path; anything else gets the tree's result.
  if (std::optional<ReleaseManifest> streamed = readManifestStreaming(text))
    return std::move(*streamed);
  return parseReleaseManifestTree(text);
}

ReleaseManifest parseReleaseManifestTree(std::string_view text) {
  try {
    return parseManifestDocument(text);
  } catch (const Failure&) {
    throw;
  } catch (const Json::exception& error) {
    // The JSON library's own text, so that the message stays what it always was.
    reject(error.what());
  }
}

bool isSafeRelativePath(std::string_view path) {
  if (path.empty()) return false;
  // A NUL ends the name at the operating system, so "..\0x" would act as "..".
  if (path.find('\0') != std::string_view::npos) return false;
  if (isSeparator(path.front())) return false;  // root, or a "\\server" share
  if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') return false;  // "C:", "C:\"
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

int compareVersions(std::string_view a, std::string_view b) {
  auto nextComponent = [](std::string_view& text) -> int32_t {
    size_t digits = 0;
    int64_t value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + (text[digits] - '0');
      if (value > std::numeric_limits<int32_t>::max()) {
        throw Failure(FailureCode::BadManifest,
                      "version component too large: \"" + std::string(text) + "\"");
      }
      ++digits;
    }
    if (digits < text.size() && text[digits] == '.') {
      text.remove_prefix(digits + 1);
    } else {
      text = {};
    }
    return static_cast<int32_t>(value);
  };
  std::string_view restA = a;
  std::string_view restB = b;
  while (!restA.empty() || !restB.empty()) {
    int32_t componentA = nextComponent(restA);
    int32_t componentB = nextComponent(restB);
    if (componentA < componentB) return -1;
    if (componentA > componentB) return 1;
  }
  return 0;
}

std::string sha256File(const std::filesystem::path& path) {
  platform::Sha256::Digest digest;
  if (platform::sha256OfFile(path, &digest) != platform::HashFileStatus::ok) {
    // A file that opens but cannot be read (a folder, an I/O error) is no more hashable.
    throw Failure(FailureCode::FileSystem,
                  "cannot open file for hashing: " + platform::pathToUtf8(path));
  }
  return toHex(digest.data(), digest.size());
}

}  // namespace mirel::engine
