#include "engine/support_log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <fstream>

#include "engine/release/utc_time.h"
#include "platform/paths.h"
#include "platform/private_folder.h"

namespace mirel::engine {
namespace {

bool endsValue(char c) {
  return c == ' ' || c == '"' || c == '\'' || c == ',' || c == '&' || c == ';' || c == '}' ||
         c == '\t';
}

// Where a secret's name starts at `at` (case-insensitive), the length of the name; else 0.
// `header` says whether it names a header whose credentials may hold blanks.
size_t secretNameAt(std::string_view text, size_t at, bool& header) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "token", "password", "passwort", "secret", "bearer", "blob", "authorization"};
  for (std::string_view name : kNames) {
    if (at + name.size() > text.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(text[at + i])) == name[i];
    }
    if (same) {
      header = name == "bearer" || name == "authorization";
      return name.size();
    }
  }
  return 0;
}

}  // namespace

std::filesystem::path defaultSupportLogFolder() {
  // Beside the launcher's data folder, so both programs write into one folder.
  std::optional<std::filesystem::path> root = platform::userDataRoot();
  if (!root) return {};
  return *root / "mirel-launcher" / "logs";
}

std::string redactSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    bool header = false;
    const size_t name = secretNameAt(text, at, header);
    if (name == 0) {
      const char c = text[at++];
      out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
      continue;
    }
    // The name itself stays (support sees that a token was there), and whatever follows the
    // separators up to the value's end goes: "refreshToken":"abc" keeps refreshToken":".
    size_t end = at + name;
    // A longer word ("tokens", "RefreshTokenFile") may go on with letters; they stay too.
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    size_t value = end;
    while (value < text.size() && (text[value] == '=' || text[value] == ':' || text[value] == '"' ||
                                   text[value] == ' ' || text[value] == '\'')) {
      ++value;
    }
    out.append(text.substr(at, value - at));
    size_t stop = value;
    // A header's credentials may hold blanks ("Bearer abc"): all of the rest goes.
    while (stop < text.size() && (header || !endsValue(text[stop])) &&
           static_cast<unsigned char>(text[stop]) >= 0x20) {
      ++stop;
    }
    if (stop > value) out += "[entfernt]";
    at = stop;
  }
  return out;
}

SupportLog::SupportLog(std::filesystem::path file, uint64_t maxBytes)
    : file_(std::move(file)), maxBytes_(std::max<uint64_t>(maxBytes, 1024)) {}

void SupportLog::write(std::string_view line) {
  if (file_.empty()) return;
  const std::string text =
      utcTimeText(std::chrono::system_clock::now()) + " " + redactSecrets(line) + "\n";
  std::lock_guard lock(mutex_);
  if (platform::preparePrivateFolder(file_.parent_path(), platform::FolderCreation::Create) !=
      platform::PrivateFolder::Ready) {
    return;
  }
  rotateIfFull();
  std::ofstream out(file_, std::ios::binary | std::ios::app);
  out << text;
}

void SupportLog::rotateIfFull() {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file_, error);
  if (error || size < maxBytes_) return;
  std::filesystem::path older = file_;
  older += ".1";
  std::filesystem::rename(file_, older, error);
}

}  // namespace mirel::engine
