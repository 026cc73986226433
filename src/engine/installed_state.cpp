#include "engine/installed_state.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "engine/installation_layout.h"
#include "engine/release/manifest.h"
#include "engine/release/streaming_readers.h"
#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "platform/paths.h"

namespace mirel::engine {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The JSON library converts numbers with a plain cast; a value outside the target's range
// would wrap or be undefined, so it is refused instead.
template <typename T>
T readNumber(const Json& value, const char* key) {
  if (!value.is_number()) return value.get<T>();  // the library's type error
  bool fits = true;
  if (value.is_number_float()) {
    double number = value.get<double>();
    fits = std::isfinite(number) && number >= static_cast<double>(std::numeric_limits<T>::min()) &&
           number < static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  } else if (value.is_number_unsigned()) {
    fits = value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
  } else {
    int64_t number = value.get<int64_t>();
    fits = number >= 0 ? static_cast<uint64_t>(number) <=
                             static_cast<uint64_t>(std::numeric_limits<T>::max())
                       : std::numeric_limits<T>::is_signed &&
                             number >= static_cast<int64_t>(std::numeric_limits<T>::min());
  }
  if (!fits) throw std::runtime_error(std::string("installed.json: ") + key + " out of range");
  return value.get<T>();
}

int32_t readProtocolVersion(const Json& root) {
  for (const char* key : {"protocolVersion", "formatVersion"}) {
    auto found = root.find(key);
    if (found != root.end()) return readNumber<int32_t>(*found, key);
  }
  return 1;
}

std::string readOptionalString(const Json& root, const char* key) {
  auto found = root.find(key);
  return found == root.end() ? std::string() : found->get<std::string>();
}

InstalledFile readFile(const Json& entry) {
  InstalledFile file;
  file.path = entry.at("path").get<std::string>();
  file.sha256 = entry.at("sha256").get<std::string>();
  if (auto size = entry.find("size"); size != entry.end()) {
    file.size = readNumber<uint64_t>(*size, "size");
  }
  return file;
}

}  // namespace

InstalledState parseInstalledState(std::string_view text) {
  // Records as the engine writes them take the fast path; anything else gets the tree's result.
  if (std::optional<InstalledState> streamed = readInstalledStateStreaming(text)) {
    return std::move(*streamed);
  }
  return parseInstalledStateTree(text);
}

InstalledState parseInstalledStateTree(std::string_view text) {
  Json root = Json::parse(text.begin(), text.end());
  root.get_ref<const Json::object_t&>();  // anything but an object is the library's type error
  InstalledState state;
  state.protocolVersion = readProtocolVersion(root);
  state.channel = readOptionalString(root, "channel");
  state.version = readOptionalString(root, "version");
  state.generatedUtc = readOptionalString(root, "generatedUtc");
  if (auto files = root.find("files"); files != root.end() && files->is_array()) {
    state.files.reserve(files->size());
    for (const Json& entry : *files) state.files.push_back(readFile(entry));
  }
  return state;
}

InstalledState readInstalledState(const fs::path& installDir) {
  fs::path path = InstallationLayout(installDir).record();
  std::error_code ec;
  bool exists = fs::exists(path, ec);
  if (ec) throw fs::filesystem_error("exists", path, ec);
  if (!exists) return InstalledState{};
  std::string text;
  // Fails alike when the file cannot be opened and when it cannot be read (a folder).
  if (!platform::readWholeFile(path, &text)) {
    throw platform::Failure(platform::FailureCode::FileSystem, "cannot read installed.json");
  }
  return parseInstalledState(text);
}

namespace {

// A string as the JSON library's dump() writes it. Plain ASCII, the usual case, is written
// directly; anything that needs escaping or checking goes through the library.
void appendQuoted(std::string& out, const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
      out += Json(text).dump();
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

// Hands the text of the record to `consume` in consecutive pieces (the head, one per file, the
// tail), so it can be compared with a file without ever holding all of it.
template <typename Consumer>
void serializeInPieces(const InstalledState& state, Consumer&& consume) {
  std::string piece = "{\n  \"channel\": ";
  appendQuoted(piece, state.channel);
  piece += ",\n  \"files\": [";
  consume(piece);
  bool first = true;
  for (const InstalledFile& file : state.files) {
    piece.assign(first ? "\n" : ",\n");
    piece += "    {\n      \"path\": ";
    appendQuoted(piece, file.path);
    piece += ",\n      \"sha256\": ";
    appendQuoted(piece, file.sha256);
    piece += "\n    }";
    consume(piece);
    first = false;
  }
  piece.assign(state.files.empty() ? "],\n" : "\n  ],\n");
  if (!state.generatedUtc.empty()) {
    piece += "  \"generatedUtc\": ";
    appendQuoted(piece, state.generatedUtc);
    piece += ",\n";
  }
  piece += "  \"protocolVersion\": 1,\n  \"version\": ";
  appendQuoted(piece, state.version);
  piece += "\n}";
  consume(piece);
}

// True when `path` holds exactly the text the record would be written with: an up-to-date run
// then leaves the file alone instead of writing and flushing the same bytes again.
bool recordAlreadyHolds(const fs::path& path, const InstalledState& state) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string stored;
  bool same = true;
  serializeInPieces(state, [&](const std::string& piece) {
    if (!same) return;
    stored.resize(piece.size());
    same = file.read(stored.data(), static_cast<std::streamsize>(piece.size())) && stored == piece;
  });
  return same && file.peek() == std::char_traits<char>::eof();
}

}  // namespace

// The text the JSON library's dump(2) gives for the record, written straight out: a release of
// 100,000 files would otherwise build a document of 100,000 objects only to print it.
std::string serializeInstalledState(const InstalledState& state) {
  std::string out;
  out.reserve(state.files.size() * 160 + 128);
  serializeInPieces(state, [&out](const std::string& piece) { out += piece; });
  return out;
}

void writeInstalledState(const fs::path& installDir, const InstalledState& state,
                         platform::FileSystem& fileSystem) {
  const fs::path target = InstallationLayout(installDir).record();
  // Temporaries a killed writer left stay until the next write that changes something.
  if (recordAlreadyHolds(target, state)) return;
  std::error_code ignored;
  fs::create_directories(installDir, ignored);
  platform::AtomicWriteOptions options;
  // A rename cannot replace a folder, but the folder can be deleted when it is empty.
  options.removeTargetWhenRenameFails = true;
  // Written under the installation lock, so a temporary of an earlier writer is stale.
  options.removeStaleTemporaries = true;
  platform::AtomicWriteResult written =
      platform::writeFileAtomically(fileSystem, target, serializeInstalledState(state), options);
  if (written.failedStep == platform::AtomicWriteStep::Rename) {
    throw fs::filesystem_error("rename", written.temporary, target, written.error);
  }
  if (!written.ok()) {
    throw platform::Failure(platform::FailureCode::FileSystem,
                            "cannot write installed.json.tmp: " + written.error.message(),
                            written.error.value());
  }
}

const InstalledFile* findInstalledFile(const InstalledState& state, std::string_view path) {
  for (const InstalledFile& file : state.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

fs::path resolveReleasePath(const fs::path& root, std::string_view relative) {
  std::string text(relative);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return root / platform::pathFromUtf8(text);
}

bool isFileCurrent(const fs::path& installDir, const InstalledFile* record, std::string_view wanted,
                   bool verifyContent, const FileHasher& hasher) {
  if (record == nullptr || record->sha256 != wanted) return false;
  fs::path path = resolveReleasePath(installDir, record->path);
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec && status.type() != fs::file_type::not_found) {
    throw fs::filesystem_error("exists", path, ec);
  }
  if (status.type() == fs::file_type::not_found) return false;
  if (!verifyContent) return true;
  try {
    std::string actual = hasher ? hasher(path) : sha256File(path);
    return actual == wanted;
  } catch (const platform::Failure& failure) {
    // Unreadable (no permission, a folder where the file belongs): not the file the release
    // wants, so it is replaced like any damaged file instead of failing every repair.
    if (failure.code() == platform::FailureCode::FileSystem) return false;
    throw;
  }
}

}  // namespace mirel::engine
