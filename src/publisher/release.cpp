#include "publisher/release.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/hex.h"
#include "engine/release/release_path.h"
#include "engine/release/utc_time.h"
#include "platform/atomic_file.h"
#include "platform/file_content.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "platform/thread_guard.h"
#include "publisher/change_report.h"
#include "publisher/channel_lock.h"
#include "publisher/chunk_objects.h"
#include "publisher/history.h"
#include "publisher/parallel.h"
#include "publisher/signed_pair.h"

namespace mirel::publisher {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::json;

struct SourceFile {
  std::string path;  // relative, "/" separators
  fs::path location;
  uint64_t size = 0;
  bool executable = false;
  std::string sha256;
  std::string chunksSha256;
  std::string indexBytes;  // the chunk index, kept only where a dry run's report needs it
};

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string utf8(const fs::path& path) { return platform::pathToUtf8(path); }

bool isLowerHexHash(std::string_view text) { return engine::isLowerHex(text, 64); }

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool isInside(const fs::path& inner, const fs::path& outer) {
  fs::path a = fs::weakly_canonical(inner);
  fs::path b = fs::weakly_canonical(outer);
  auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

// Over-long version components would make every client's comparison fail.
void checkVersion(std::string_view version) {
  try {
    engine::compareVersions(version, version);  // equal texts: every component is read
  } catch (const std::exception& error) {
    fail(std::string("unusable version: ") + error.what());
  }
}

// Clients read the expiry in one form only, and one at or before the creation refuses the
// release at once.
void checkExpiry(const engine::ReleaseManifest& manifest) {
  if (manifest.expiresUtc.empty()) return;
  if (!engine::isUtcTimeText(manifest.expiresUtc)) {
    fail("--expires-utc wants a UTC time as YYYY-MM-DDTHH:MM:SSZ: " + manifest.expiresUtc);
  }
  if (manifest.expiresUtc <= manifest.generatedUtc) {
    fail("the expiry must lie after the release's creation (" + manifest.generatedUtc + ")");
  }
}

void checkOptions(const ReleaseOptions& options) {
  if (options.channel.empty()) fail("the channel name must not be empty");
  if (options.version.empty()) fail("the version must not be empty");
  if (!fs::is_directory(options.source)) fail("source folder not found: " + utf8(options.source));
  if (isInside(options.out, options.source)) {
    fail("the channel folder must not lie inside the source folder: " + utf8(options.out));
  }
  checkVersion(options.version);
  if (options.minLauncherVersion) checkVersion(*options.minLauncherVersion);
  if (options.themeSha256 && !isLowerHexHash(*options.themeSha256)) {
    fail("the theme hash must be 64 lower-case hex digits");
  }
}

std::string relativeName(const fs::path& relative) {
  std::string name;
  for (const fs::path& part : relative) {
    std::string text = utf8(part);
    // Windows clients read "\" as a separator, so such a name would land elsewhere there.
    if (text.find('\\') != std::string::npos) {
      fail("file name with a backslash cannot be published: " + utf8(relative));
    }
    if (!name.empty()) name += '/';
    name += text;
  }
  return name;
}

// The folders below `source` without any file below them, outermost only ("a" for an empty
// "a/b"): a client gets files only, so they do not reach the release.
std::vector<std::string> emptyFoldersOf(std::vector<std::string> folders,
                                        const std::vector<SourceFile>& files) {
  std::unordered_set<std::string> holdingFiles;
  for (const SourceFile& file : files) {
    for (size_t slash = file.path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = file.path.rfind('/', slash - 1)) {
      if (!holdingFiles.insert(file.path.substr(0, slash)).second) break;  // its parents are in
    }
  }
  std::vector<std::string> empty;
  for (const std::string& folder : folders) {
    if (holdingFiles.count(folder)) continue;
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || holdingFiles.count(folder.substr(0, slash)))
      empty.push_back(folder);
  }
  std::sort(empty.begin(), empty.end());
  return empty;
}

std::vector<SourceFile> listSourceFiles(const fs::path& source,
                                        std::vector<std::string>* emptyFolders) {
  std::vector<SourceFile> files;
  std::vector<std::string> folders;
  std::error_code error;
  fs::recursive_directory_iterator walk(source, error), end;
  if (error) fail("cannot read the source folder " + utf8(source) + ": " + error.message());
  for (; walk != end; walk.increment(error)) {
    if (error) fail("cannot read the source folder " + utf8(source) + ": " + error.message());
    const fs::directory_entry& entry = *walk;
    // The types as the folder listing reports them, without a call per file (a file system
    // that does not report them is asked); links first, so none is ever followed.
    const bool link = platform::entryType(entry, error) == fs::file_type::symlink;
    if (error) fail("cannot read the source folder " + utf8(source) + ": " + error.message());
    if (link) walk.disable_recursion_pending();
    if (!link && entry.is_directory()) {
      folders.push_back(utf8(entry.path().lexically_relative(source).generic_string()));
      continue;
    }
    fs::path relative = entry.path().lexically_relative(source);
    if (link)
      fail("symbolic links cannot be published (a client gets files only): " + utf8(relative));
    if (!entry.is_regular_file()) fail("not a regular file: " + utf8(relative));
    SourceFile file;
    file.path = relativeName(relative);
    // The clients' own rule: a name they would refuse must not reach a signed manifest.
    if (std::string problem = engine::releasePathProblem(file.path); !problem.empty()) {
      fail("unusable file name (it " + problem + "): " + engine::printablePath(file.path));
    }
    file.location = entry.path();
    files.push_back(std::move(file));
  }
  if (error) fail("cannot read the source folder " + utf8(source) + ": " + error.message());
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  *emptyFolders = emptyFoldersOf(std::move(folders), files);
  return files;
}

struct FileStamp {
  uint64_t size;
  std::chrono::system_clock::time_point modified;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const fs::path& path) {
  std::error_code error;
  FileStamp stamp{fs::file_size(path, error), {}};
  std::optional<std::chrono::system_clock::time_point> modified;
  if (!error) modified = platform::lastWriteTime(path);
  if (error || !modified)
    fail("cannot read " + utf8(path) + ": " +
         (error ? error.message() : std::string("no modification time")));
  stamp.modified = *modified;
  return stamp;
}

// Hashes a file and stores its content as an object unless an object of that content is there.
// A small file is read once into memory, hashed, and written from the same bytes. A large one
// is hashed, then copied; the stamp taken before hashing must still hold after the copy, so an
// object never carries a name that is not the hash of its bytes because the source changed.
class ObjectWriter {
 public:
  // Written objects are added to `flush`. With `dryRun` nothing is written: the counts say
  // what would have been.
  ObjectWriter(fs::path objectsDir, platform::DeferredFlush& flush, bool dryRun = false)
      : objectsDir_(std::move(objectsDir)), flush_(flush), dryRun_(dryRun) {}

  // Returns the content hash and the size; stores the object when needed.
  std::pair<std::string, uint64_t> store(const fs::path& file) {
    // A fresh buffer per file: a thread_local one would outlive its storage in the Windows
    // build, whose runtime frees such objects too late.
    std::string content;
    switch (platform::readSmallFile(file, kSmallFileLimit, &content)) {
      case platform::SmallFileRead::Ok: return storeSmall(content);
      case platform::SmallFileRead::TooLarge: return storeLarge(file);
      case platform::SmallFileRead::Missing:
      case platform::SmallFileRead::NotRegularFile:
      case platform::SmallFileRead::Failed: break;
    }
    fail("cannot read " + utf8(file));
  }

  size_t written() const { return written_; }
  uint64_t bytesWritten() const { return bytesWritten_; }

 private:
  // True for the first caller with this content in this run; identical files share one copy.
  bool claim(const std::string& sha256) {
    std::lock_guard<std::mutex> lock(claimedMutex_);
    return claimed_.insert(sha256).second;
  }

  static constexpr size_t kSmallFileLimit = 1 << 20;

  // Objects are served to everyone (Normal access), whatever the mode of the source file. Each
  // object's disk writes start as it is written (platform::writeObjectFile); they are flushed
  // together once at the end of the release, which then has little left to wait for.
  fs::path objectPath(const std::string& sha256) const { return objectsDir_ / sha256; }

  // True when this call must write the object: no other file of this run with the same
  // content has taken the job, and the object is absent, of another size, or of other
  // content (a damaged object would otherwise stay, and every client fail on it).
  bool needsWriting(const std::string& sha256, uint64_t size) {
    if (!claim(sha256)) return false;
    std::error_code error;
    uint64_t present = fs::file_size(objectPath(sha256), error);
    return error || present != size || !holdsContent(sha256);
  }

  bool holdsContent(const std::string& sha256) const {
    try {
      return engine::sha256File(objectPath(sha256)) == sha256;
    } catch (const std::exception&) {
      return false;  // unreadable: written again
    }
  }

  void stored(const platform::AtomicWriteResult& written, const std::string& sha256,
              const std::string& copyText) {
    if (written.failedStep == platform::AtomicWriteStep::Rename) {
      fail("cannot store object " + sha256 + ": " + written.error.message());
    }
    if (!written.ok())
      fail(copyText.empty() ? written.describe(objectPath(sha256))
                            : copyText + written.error.message());
  }

  void count(uint64_t size) {
    ++written_;
    bytesWritten_ += size;
  }

  std::pair<std::string, uint64_t> storeSmall(const std::string& content) {
    platform::Sha256::Digest digest = platform::sha256(content);
    std::string sha256 = engine::toHex(digest.data(), digest.size());
    if (needsWriting(sha256, content.size())) {
      if (!dryRun_)
        stored(platform::writeObjectFile(platform::defaultFileSystem(), objectPath(sha256), content,
                                         flush_),
               sha256, {});
      count(content.size());
    }
    return {sha256, content.size()};
  }

  std::pair<std::string, uint64_t> storeLarge(const fs::path& file) {
    FileStamp before = stampOf(file);
    std::string sha256 = engine::sha256File(file);
    const bool needed = needsWriting(sha256, before.size);
    if (needed && !dryRun_) {
      bool changed = false;
      auto copyUnchanged = [&](platform::WritableFile& object) -> std::error_code {
        if (std::error_code error = platform::appendFileContent(object, file)) return error;
        changed = !(stampOf(file) == before);
        return changed ? std::make_error_code(std::errc::interrupted) : std::error_code();
      };
      platform::AtomicWriteResult written = platform::writeObjectFile(
          platform::defaultFileSystem(), objectPath(sha256), copyUnchanged, flush_);
      if (changed) fail("file changed while it was being published: " + utf8(file));
      stored(written, sha256,
             "cannot copy " + utf8(file) + " to " + utf8(written.temporary) + ": ");
      count(before.size);
    } else {
      if (needed) count(before.size);
      if (!(stampOf(file) == before))
        fail("file changed while it was being published: " + utf8(file));
    }
    return {sha256, before.size};
  }

  fs::path objectsDir_;
  platform::DeferredFlush& flush_;
  bool dryRun_;
  std::atomic<size_t> written_{0};
  std::atomic<uint64_t> bytesWritten_{0};
  std::mutex claimedMutex_;
  std::unordered_set<std::string> claimed_;
};

// `keepIndexOf` (path -> previous content hash): a file whose content differs from it keeps its
// chunk index bytes, which a dry run does not write but its report reads.
std::vector<engine::ManifestFile> hashFiles(
    std::vector<SourceFile>& files, ObjectWriter& writer, ChunkPublisher& chunks, bool withChunks,
    unsigned threads, const std::unordered_map<std::string, std::string>* keepIndexOf) {
  forEachParallel(files.size(), threads, [&](size_t index) {
    // Asked here, on the workers, rather than by the serial listing; before the read, so a
    // file gone by now fails there as before.
    files[index].executable = platform::defaultFileSystem().isExecutable(files[index].location);
    auto [sha256, size] = writer.store(files[index].location);
    if (withChunks) {
      std::string* indexBytes = nullptr;
      if (keepIndexOf) {
        auto previous = keepIndexOf->find(files[index].path);
        if (previous != keepIndexOf->end() && previous->second != sha256)
          indexBytes = &files[index].indexBytes;
      }
      files[index].chunksSha256 = chunks.publish(files[index].location, sha256, size, indexBytes);
    }
    files[index].sha256 = std::move(sha256);
    files[index].size = size;
  });
  std::vector<engine::ManifestFile> entries;
  entries.reserve(files.size());
  for (const SourceFile& file : files) {
    engine::ManifestFile entry;
    entry.path = file.path;
    entry.sha256 = file.sha256;
    entry.size = file.size;
    entry.executable = file.executable;
    entry.chunksSha256 = file.chunksSha256;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void attachPatches(const std::vector<PatchOption>& patches,
                   std::vector<engine::ManifestFile>& files, ObjectWriter& writer) {
  for (const PatchOption& option : patches) {
    auto file = std::find_if(files.begin(), files.end(), [&](const engine::ManifestFile& f) {
      return f.path == option.pathInRelease;
    });
    if (file == files.end())
      fail("patch for a file that is not in the release: " + option.pathInRelease);
    if (!fs::is_regular_file(option.patchFile))
      fail("patch file not found: " + utf8(option.patchFile));
    auto [sha256, size] = writer.store(option.patchFile);
    engine::ManifestPatch patch;
    patch.fromSha256 = option.fromSha256;
    patch.sha256 = sha256;
    patch.size = size;
    patch.path = option.patchPath;
    file->patches.push_back(std::move(patch));
  }
}

size_t countDistinctObjects(const std::vector<engine::ManifestFile>& files) {
  std::vector<std::string> hashes;
  for (const engine::ManifestFile& file : files) {
    hashes.push_back(file.sha256);
    for (const engine::ManifestPatch& patch : file.patches) hashes.push_back(patch.sha256);
  }
  std::sort(hashes.begin(), hashes.end());
  return static_cast<size_t>(std::unique(hashes.begin(), hashes.end()) - hashes.begin());
}

// The release the channel folder serves now, when its pair holds under this key; none for a
// new channel, with a note when a manifest is there that this key did not sign.
struct CurrentRelease {
  engine::ReleaseManifest manifest;
  std::string text;
  std::string signature;
};

std::optional<CurrentRelease> currentRelease(const fs::path& out, const SecretKey& key,
                                             std::vector<std::string>& notes) {
  std::string text;
  std::string signature;
  std::error_code error;
  if (!fs::exists(out / "release.json", error)) return std::nullopt;
  std::string publicKey(reinterpret_cast<const char*>(key.publicKey().data()),
                        key.publicKey().size());
  if (platform::readWholeFile(out / "release.json", &text) &&
      platform::readWholeFile(out / "release.json.sig", &signature) &&
      engine::verifySignature(text, signature, publicKey)) {
    try {
      return CurrentRelease{engine::parseReleaseManifest(text), std::move(text),
                            std::move(signature)};
    } catch (const std::exception&) {
      // Reported below like any manifest that cannot be compared with.
    }
  }
  notes.push_back(
      "the channel's current release.json is not one this key signed: the new release is compared "
      "with none");
  return std::nullopt;
}

// The version names the release to players and their records: a second release under the
// current name, or one below it, is almost always a slip of the studio's.
void checkVersionAgainst(const ReleaseOptions& options, const engine::ReleaseManifest& current) {
  if (current.channel != options.channel) return;  // another channel's clients decide alone
  int order = 0;
  try {
    order = engine::compareVersions(options.version, current.version);
  } catch (const std::exception&) {
    return;  // the current version cannot be compared: no order to keep
  }
  if (options.version == current.version && !options.reuseVersion) {
    fail("the channel's current release already has version " + options.version +
         ": give the new release a new version (--reuse-version replaces the release under the "
         "same one)");
  }
  if (order < 0 && !options.allowOlderVersion) {
    fail("version " + options.version + " is older than the channel's current release " +
         current.version +
         ", and players who have that refuse an older one: to roll back, publish the old files "
         "under a new, "
         "higher version (--allow-older-version publishes it anyway)");
  }
}

}  // namespace

PatchOption parsePatchOption(std::string_view text) {
  const std::string usage = "--patch wants PATH_IN_RELEASE=FROM_SHA256:PATCH_FILE[:PATCH_PATH]";
  size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) fail(usage);
  PatchOption option;
  option.pathInRelease = std::string(text.substr(0, equals));
  std::string_view rest = text.substr(equals + 1);
  if (rest.size() < 66 || rest[64] != ':') fail(usage);
  option.fromSha256 = lowerAscii(std::string(rest.substr(0, 64)));
  if (!isLowerHexHash(option.fromSha256))
    fail("FROM_SHA256 must be 64 hex digits: " + std::string(text));
  rest.remove_prefix(65);
  size_t colon = rest.rfind(':');
  // The colon of a drive ("C:\\patches\\a.bin" where paths have drives) is PATCH_FILE's.
  const bool driveColon = colon == 1 && rest.size() > 2 && (rest[2] == '\\' || rest[2] == '/') &&
                          platform::pathFromUtf8(std::string(rest.substr(0, 2))).has_root_name();
  if (colon != std::string_view::npos && !driveColon) {
    option.patchPath = std::string(rest.substr(colon + 1));
    rest = rest.substr(0, colon);
    if (std::string problem = engine::releasePathProblem(option.patchPath); !problem.empty()) {
      fail("PATCH_PATH must be a relative path inside the installation (it " + problem +
           "): " + engine::printablePath(option.patchPath));
    }
    option.patchPath = engine::normalReleasePath(option.patchPath);
  }
  if (rest.empty()) fail(usage);
  option.patchFile = platform::pathFromUtf8(rest);
  return option;
}

std::pair<std::string, uint64_t> publishObject(const fs::path& objectsDir, const fs::path& file,
                                               platform::DeferredFlush& flush) {
  ObjectWriter writer(objectsDir, flush);
  return writer.store(file);
}

std::string utcNowText() {
  using namespace std::chrono;
  auto now = floor<seconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day date(day);
  hh_mm_ss time(now - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string formatReleaseManifest(const engine::ReleaseManifest& manifest) {
  Json root = Json::object();
  root["protocolVersion"] = manifest.protocolVersion;
  root["channel"] = manifest.channel;
  root["version"] = manifest.version;
  if (!manifest.stand.empty()) root["stand"] = manifest.stand;
  if (manifest.changeSet) root["changeSet"] = *manifest.changeSet;
  if (manifest.minLauncherVersion != "0.0.0")
    root["minLauncherVersion"] = manifest.minLauncherVersion;
  if (!manifest.keyId.empty()) root["keyId"] = manifest.keyId;
  if (!manifest.generatedUtc.empty()) root["generatedUtc"] = manifest.generatedUtc;
  if (!manifest.themeSha256.empty()) root["themeSha256"] = manifest.themeSha256;
  if (!manifest.expiresUtc.empty()) root["expiresUtc"] = manifest.expiresUtc;
  Json files = Json::array();
  for (const engine::ManifestFile& file : manifest.files) {
    Json entry = {{"path", file.path}, {"sha256", file.sha256}, {"size", file.size}};
    if (file.executable) entry["executable"] = true;
    if (!file.chunksSha256.empty()) entry["chunks"] = file.chunksSha256;
    if (!file.patches.empty()) {
      Json patches = Json::array();
      for (const engine::ManifestPatch& patch : file.patches) {
        Json item = {
            {"fromSha256", patch.fromSha256}, {"sha256", patch.sha256}, {"size", patch.size}};
        if (!patch.path.empty()) item["path"] = patch.path;
        patches.push_back(std::move(item));
      }
      entry["patches"] = std::move(patches);
    }
    files.push_back(std::move(entry));
  }
  root["files"] = std::move(files);
  try {
    // Object keys come out in ascending byte order: the library keeps objects in a std::map.
    return root.dump(2) + "\n";
  } catch (const Json::exception& error) {
    fail(std::string("a name or text is not valid UTF-8: ") + error.what());
  }
}

namespace {

// The channel folder, made unless this is a dry run, and its lock; a dry run needs none for a
// folder that is not there.
std::optional<ChannelLock> lockChannel(const ReleaseOptions& options) {
  std::error_code error;
  if (options.dryRun) {
    if (!fs::is_directory(options.out, error)) return std::nullopt;
  } else {
    fs::create_directories(options.out / "objects", error);
    if (error) fail("cannot create " + utf8(options.out / "objects") + ": " + error.message());
  }
  return ChannelLock::acquire(options.out);
}

engine::ReleaseManifest manifestHeader(const ReleaseOptions& options, const SecretKey& key) {
  engine::ReleaseManifest manifest;
  manifest.channel = options.channel;
  manifest.version = options.version;
  manifest.stand = options.stand.value_or("");
  manifest.changeSet = options.changeSet;
  manifest.minLauncherVersion = options.minLauncherVersion.value_or("0.0.0");
  manifest.keyId = options.keyId.value_or("ed25519:" + key.publicKeyHex().substr(0, 16));
  manifest.generatedUtc = options.generatedUtc.empty() ? utcNowText() : options.generatedUtc;
  manifest.themeSha256 = options.themeSha256.value_or("");
  manifest.expiresUtc = options.expiresUtc.value_or("");
  checkExpiry(manifest);
  return manifest;
}

struct SignedManifest {
  std::string text;
  std::string signature;
};

// Objects reach the disk before the manifest that names them, even across a power cut. The
// manifest is made, signed and checked meanwhile: only writing it waits for the flush. A
// failed flush is reported first, as when the two ran one after the other.
SignedManifest signWhileFlushing(const engine::ReleaseManifest& manifest, const SecretKey& key,
                                 const fs::path& objectsDir, platform::DeferredFlush* objects) {
  bool flushed = objects == nullptr;
  std::thread flusher;
  if (objects) {
    flusher = std::thread([&] {
      platform::GuardOutcome outcome = platform::runGuarded([&] { flushed = objects->flush(); });
      if (outcome.failed) flushed = false;
    });
  }
  SignedManifest made;
  std::exception_ptr unusable;
  try {
    made.text = formatReleaseManifest(manifest);
    made.signature = key.sign(made.text);
    // What clients will check, checked here first: the text parses back and the signature holds.
    engine::parseReleaseManifest(made.text);
    std::string publicKey(reinterpret_cast<const char*>(key.publicKey().data()),
                          key.publicKey().size());
    if (!engine::verifySignature(made.text, made.signature, publicKey))
      fail("the new signature does not verify");
  } catch (...) {
    unusable = std::current_exception();
  }
  if (flusher.joinable()) flusher.join();
  if (!flushed) fail("cannot flush the objects to disk: " + utf8(objectsDir));
  if (unusable) std::rethrow_exception(unusable);
  return made;
}

}  // namespace

ReleaseSummary publishRelease(const ReleaseOptions& options, const SecretKey& key) {
  requireSodium();
  checkOptions(options);
  ReleaseSummary summary;
  std::vector<SourceFile> sources = listSourceFiles(options.source, &summary.emptyFolders);
  // An empty release would tell every client that the game has no files: surely a mistake.
  if (sources.empty()) fail("the source folder holds no files: " + utf8(options.source));

  const fs::path objectsDir = options.out / "objects";
  std::optional<ChannelLock> lock = lockChannel(options);
  platform::FileSystem& fileSystem =
      options.fileSystem ? *options.fileSystem : platform::defaultFileSystem();
  if (!options.dryRun) {
    PairRepair repair = repairSignedPair(fileSystem, options.out, "release.json", key.publicKey());
    if (!repair.note.empty()) summary.notes.push_back(repair.note);
  }
  std::optional<CurrentRelease> current =
      lock ? currentRelease(options.out, key, summary.notes) : std::nullopt;
  if (current) checkVersionAgainst(options, current->manifest);

  platform::DeferredFlush written(objectsDir);
  ObjectWriter writer(objectsDir, written, options.dryRun);
  ChunkPublisher chunks(objectsDir, written, options.dryRun);
  engine::ReleaseManifest manifest = manifestHeader(options, key);
  std::unordered_map<std::string, std::string> previousHashes;
  if (current) {
    for (const engine::ManifestFile& file : current->manifest.files)
      previousHashes.emplace(file.path, file.sha256);
  }
  manifest.files = hashFiles(sources, writer, chunks, options.chunks, options.threads,
                             options.dryRun ? &previousHashes : nullptr);
  attachPatches(options.patches, manifest.files, writer);
  const SignedManifest made =
      signWhileFlushing(manifest, key, objectsDir, options.dryRun ? nullptr : &written);
  if (!options.dryRun) {
    // Both releases reach the history first, so `prune` knows what a player may still fetch.
    if (current) recordInHistory(fileSystem, options.out, current->text, current->signature);
    recordInHistory(fileSystem, options.out, made.text, made.signature);
    writeSignedPair(fileSystem, options.out, "release.json", made.text, made.signature);
  }

  summary.files = manifest.files.size();
  summary.objects = countDistinctObjects(manifest.files);
  summary.objectsWritten = writer.written();
  summary.chunkedFiles = chunks.indexedFiles();
  summary.chunkObjectsWritten = chunks.objectsWritten();
  summary.chunkBytesWritten = chunks.bytesWritten();
  for (const engine::ManifestFile& file : manifest.files) summary.bytes += file.size;
  platform::Sha256::Digest digest = platform::sha256(made.text);
  summary.manifestSha256 = engine::toHex(digest.data(), digest.size());

  std::unordered_map<std::string, std::string> pendingIndexes;
  for (SourceFile& file : sources) {
    if (!file.indexBytes.empty())
      pendingIndexes.emplace(file.chunksSha256, std::move(file.indexBytes));
  }
  summary.report = compareReleases(current ? &current->manifest : nullptr, manifest,
                                   {.objectsDir = objectsDir, .pendingIndexes = &pendingIndexes});
  summary.report.dryRun = options.dryRun;
  summary.report.manifestSha256 = summary.manifestSha256;
  summary.report.newObjects = {writer.written(), writer.bytesWritten()};
  summary.report.newChunks = {chunks.objectsWritten(), chunks.bytesWritten()};
  summary.report.notes = summary.notes;
  summary.report.emptyFolders = summary.emptyFolders;
  return summary;
}

}  // namespace mirel::publisher
