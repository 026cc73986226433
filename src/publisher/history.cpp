/*
 * Stores each release manifest with its signature under a file name taken from the manifest's
 * SHA-256, and rebuilds the list of releases from those files. Reading starts with the pair being
 * served, then scans the folder, sorts what passed its checks and appends it behind the served
 * release. The served manifest's hash links the two passes, so a release found in both places is
 * listed once. A rejected entry becomes a line in the problems list and the scan goes on, whereas
 * a failed write throws.
 */
#include "publisher/history.h"

#include <algorithm>
#include <stdexcept>

#include "engine/hex.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/sha256.h"

namespace mirel::publisher {
namespace fs = std::filesystem;
namespace {

std::string hashOf(std::string_view bytes) {
  platform::Sha256::Digest digest = platform::sha256(bytes);
  return engine::toHex(digest.data(), digest.size());
}

bool signedBy(std::string_view text, std::string_view signature, const PublicKey& key) {
  return engine::verifySignature(
      text, signature, std::string(reinterpret_cast<const char*>(key.data()), key.size()));
}

}  // namespace

void recordInHistory(platform::FileSystem& fileSystem, const fs::path& channelDir,
                     std::string_view manifest, std::string_view signature) {
  const fs::path folder = channelDir / kHistoryFolder;
  const std::string name = hashOf(manifest) + ".json";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    throw std::runtime_error("cannot create " + platform::pathToUtf8(folder) + ": " +
                             error.message());
  // The signature first: an entry counts once its manifest is there, and then it is whole.
  for (const auto& [file, content] :
       {std::pair{folder / (name + ".sig"), signature}, std::pair{folder / name, manifest}}) {
    std::string present;
    // Identical content is left alone, so recording the same release twice writes nothing. A file
    // that is unreadable or differs is written again.
    if (platform::readWholeFile(file, &present) && present == content) continue;
    platform::AtomicWriteResult written = platform::writeFileAtomically(fileSystem, file, content);
    if (!written.ok()) throw std::runtime_error(written.describe(file));
  }
}

ChannelHistory readChannelHistory(const fs::path& channelDir, const PublicKey& key) {
  ChannelHistory history;
  std::string currentSha;
  {
    std::string text;
    std::string signature;
    if (platform::readWholeFile(channelDir / "release.json", &text) &&
        platform::readWholeFile(channelDir / "release.json.sig", &signature) &&
        signedBy(text, signature, key)) {
      try {
        HistoryRelease current;
        current.manifest = engine::parseReleaseManifest(text);
        current.sha256 = hashOf(text);
        current.current = true;
        // Set only after the manifest has parsed, so a non-empty value means the served release is
        // at the front of the list.
        currentSha = current.sha256;
        history.releases.push_back(std::move(current));
      } catch (const std::exception& failure) {
        history.problems.push_back(std::string("release.json rejected: ") + failure.what());
      }
    } else if (fs::exists(channelDir / "release.json")) {
      history.problems.push_back("release.json and its signature do not hold under this key");
    }
  }
  std::vector<HistoryRelease> older;
  std::error_code error;
  // A missing folder sets the error and the loop never runs, so a channel without history yields
  // just its served release.
  for (fs::directory_iterator entry(channelDir / kHistoryFolder, error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = platform::pathToUtf8(entry->path().filename());
    // 64 hex digits plus the 5 characters of ".json" make 69; a signature's name has 73 and is
    // skipped.
    if (name.size() != 64 + 5 || !name.ends_with(".json")) continue;  // signatures, temporaries
    const std::string sha256 = name.substr(0, 64);
    std::string text;
    std::string signature;
    if (!platform::readWholeFile(entry->path(), &text) ||
        !platform::readWholeFile(fs::path(entry->path()) += ".sig", &signature)) {
      history.problems.push_back("history entry " + name + " or its signature cannot be read");
      continue;
    }
    if (hashOf(text) != sha256) {
      history.problems.push_back("history entry " + name +
                                 " has another content than its name says");
      continue;
    }
    if (!signedBy(text, signature, key)) {
      history.problems.push_back("history entry " + name + ": signature rejected");
      continue;
    }
    // Already listed from release.json, so it is only marked. If that pair was rejected, the hash
    // is empty, matches no name, and the entry joins the older ones.
    if (sha256 == currentSha) {
      history.releases.front().inHistory = true;
      continue;
    }
    try {
      HistoryRelease release;
      release.manifest = engine::parseReleaseManifest(text);
      release.sha256 = sha256;
      release.inHistory = true;
      older.push_back(std::move(release));
    } catch (const std::exception& failure) {
      history.problems.push_back("history entry " + name + " rejected: " + failure.what());
    }
  }
  std::sort(older.begin(), older.end(), [](const HistoryRelease& a, const HistoryRelease& b) {
    if (a.manifest.generatedUtc != b.manifest.generatedUtc)
      return a.manifest.generatedUtc > b.manifest.generatedUtc;
    // Equal times fall back to the hash, so the order does not depend on how the directory is
    // enumerated.
    return a.sha256 < b.sha256;
  });
  for (HistoryRelease& release : older) history.releases.push_back(std::move(release));
  // Each release takes the time of the one before it: times 30, 20, 10 give replaced times of
  // none, 30, 20.
  for (size_t i = 1; i < history.releases.size(); ++i) {
    history.releases[i].replacedUtc = history.releases[i - 1].manifest.generatedUtc;
  }
  return history;
}

}  // namespace mirel::publisher
