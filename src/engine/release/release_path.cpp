#include "engine/release/release_path.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "engine/installation_layout.h"
#include "engine/release/manifest.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace mirel::engine {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// The file itself or one of the temporaries the crash-safe write path makes beside it.
bool isFileOrItsTemporary(std::string_view name, std::string_view file) {
  if (equalsIgnoringCase(name, file)) return true;
  return startsWithIgnoringCase(name, std::string(file) + std::string(platform::kTemporaryInfix));
}

// Calls visit(part) for every part between separators, empty and "." parts included.
template <typename Visit>
void forEachPart(std::string_view path, Visit visit) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    visit(path.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::string normalReleasePath(std::string_view path) {
  std::string normal;
  normal.reserve(path.size());
  forEachPart(path, [&](std::string_view part) {
    if (part.empty() || part == ".") return;
    if (!normal.empty()) normal += '/';
    normal.append(part);
  });
  return normal;
}

bool isEngineOwnedPath(std::string_view path) {
  bool owned = false;
  bool first = true;
  forEachPart(path, [&](std::string_view part) {
    if (first) {
      owned = owned || isFileOrItsTemporary(part, InstallationLayout::kRecordName) ||
              isFileOrItsTemporary(part, InstallationLayout::kPendingName) ||
              isFileOrItsTemporary(part, InstallationLayout::kAcceptedReleaseName) ||
              isFileOrItsTemporary(part, InstallationLayout::kVerifiedReleaseName) ||
              equalsIgnoringCase(part, InstallationLayout::kStagingName);
      first = false;
    }
    owned = owned || endsWithIgnoringCase(part, InstallationLayout::kAsideSuffix) ||
            endsWithIgnoringCase(part, InstallationLayout::kFreshSuffix);
  });
  return owned;
}

std::string releasePathProblem(std::string_view path) {
  for (char c : path) {
    // NUL is left to the check below, which has always named it a way out.
    if (c != '\0' && isControl(c)) return "contains a control character";
  }
  if (path.size() > kMaxPathBytes) return "is too long";
  bool longPart = false;
  forEachPart(path, [&](std::string_view part) {
    longPart = longPart || part.size() > kMaxComponentBytes;
  });
  if (longPart) return "is too long";
  if (!isSafeRelativePath(path)) return "leaves the installation directory";
  const std::string normal = normalReleasePath(path);
  if (normal.empty()) return "names no file";
  // The normal form is what is written and recorded: "./C:x" must not become the
  // drive-relative "C:x" that a Windows client resolves outside the installation.
  if (!isSafeRelativePath(normal)) return "leaves the installation directory";
  if (isEngineOwnedPath(normal)) return "names a file the updater keeps for itself";
  return {};
}

std::string releasePathClash(const std::vector<std::string>& paths) {
  // Compared as this system's file systems compare names: on Windows, paths that differ only
  // in case are one file there.
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const std::string& path : paths) keys.push_back(platform::nameKey(path));
  std::unordered_set<std::string_view> files;
  files.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!files.insert(keys[i]).second) return "listed twice: \"" + printablePath(paths[i]) + "\"";
  }
  for (const std::string& path : paths) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const std::string_view folder(path.data(), slash);
      if (files.count(platform::nameKey(folder)) > 0) {
        return "needed both as a file and as a folder: \"" + printablePath(folder) + "\" and \"" +
               printablePath(path) + "\"";
      }
    }
  }
  return {};
}

std::string printablePath(std::string_view path) {
  constexpr size_t kShown = 200;
  size_t shown = std::min(path.size(), kShown);
  // Never cut a UTF-8 sequence in two: the text may travel on as JSON.
  while (shown < path.size() && shown > 0 &&
         (static_cast<unsigned char>(path[shown]) & 0xC0) == 0x80)
    --shown;
  std::string text;
  for (size_t i = 0; i < shown; ++i) {
    if (isControl(path[i])) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(path[i]));
      text += escaped;
    } else {
      text += path[i];
    }
  }
  if (shown < path.size()) text += "...";
  return text;
}

}  // namespace mirel::engine
