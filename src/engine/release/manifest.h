// The signed release manifest ("release.json"), its signature check, and the hash, hex and
// version helpers the whole engine uses.
//
// The manifest is trusted only after verifySignature accepted the exact bytes that are then
// parsed. Pure functions; any thread. libsodium must be initialised (sodium_init) before
// verifySignature. Hashing goes through platform/sha256.h (OpenSSL's EVP on Linux).
//
//   auto read = [](std::string_view text, std::string_view signature, std::string_view key) {
//     if (!verifySignature(text, signature, key)) return ReleaseManifest{};  // refused
//     return parseReleaseManifest(text);  // throws on bad input
//   };
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::engine {

struct ManifestPatch {
  std::string fromSha256;
  std::string sha256;
  uint64_t size = 0;
  std::string path;  // empty: the default patch name; else as ManifestFile::path
};

struct ManifestFile {
  std::string path;  // the normal form of release_path.h, checked by its rule
  std::string sha256;
  uint64_t size = 0;  // 0 = not given
  std::vector<ManifestPatch> patches;
  bool executable = false;  // optional "executable"; sets the execute bit when installed
  // Optional "chunks": SHA-256 of the file's chunk index object (chunk_index.h); empty when
  // the file has none or the value is not a lower-case SHA-256, and the whole object is used.
  std::string chunksSha256 = {};
};

struct ReleaseManifest {
  int32_t protocolVersion = 1;
  std::string channel;
  std::string version;
  std::string stand;
  std::optional<int64_t> changeSet;
  std::string minLauncherVersion = "0.0.0";
  std::string keyId;
  std::string generatedUtc;
  std::string themeSha256;
  // Optional "expiresUtc" ("YYYY-MM-DDTHH:MM:SSZ", engine/utc_time.h): clients refuse the
  // manifest after this moment, so a server cannot keep a release frozen for ever.
  std::string expiresUtc;
  std::vector<ManifestFile> files;
};

// True only when signature is 64 bytes, key 32 bytes and Ed25519 accepts the whole message.
bool verifySignature(std::string_view message, std::string_view signature, std::string_view key);

// Strict JSON (leading UTF-8 BOM accepted). Throws Failure(BadManifest) with the JSON
// library's text on syntax, missing-key and type errors, a readable text for an "expiresUtc"
// not in the form above ("type must be number, but is boolean" also for
// a boolean where a number belongs), "number out of range for ..." for a number that does not
// fit its field (a negative size included), "file path " / "patch path " + the phrase of
// releasePathProblem (release_path.h) + ": \"<path>\"" for a path the release may not name,
// and "file path " + releasePathClash's phrase for paths listed twice or needed as a folder
// (patch files, at their default or given paths, included). Paths come back normalised.
// Most manifests are read by a streaming reader (streaming_readers.h) without building a JSON
// tree; the result and every failure are those of parseReleaseManifestTree.
ReleaseManifest parseReleaseManifest(std::string_view text);

// parseReleaseManifest over a whole JSON tree: the reference for every input, and the reader
// of each document the streaming one does not take. Tests hold the two to one result.
ReleaseManifest parseReleaseManifestTree(std::string_view text);

// True when `path` is relative and stays inside the installation: not empty, no leading
// separator, no drive letter ("C:"), no ".." component, no NUL byte; "/" and "\" both count
// as separators, because the same manifest reaches Windows clients.
bool isSafeRelativePath(std::string_view path);

// -1, 0 or 1 for dotted numeric versions; throws Failure(BadManifest) ("version component too
// large: ...") when a component it reads exceeds the signed 32-bit range.
int compareVersions(std::string_view a, std::string_view b);

// Lower-case hex SHA-256 of a file's content; throws Failure(FileSystem) "cannot open file for
// hashing: " + path.
std::string sha256File(const std::filesystem::path& path);

}  // namespace mirel::engine
