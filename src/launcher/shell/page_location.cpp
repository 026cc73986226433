/*
 * Translates between page names, page files and file URLs, and decides whether a URI lies inside
 * the page folder. pageUrl builds and escapes an address; uriInsideUiRoot goes the other way,
 * undoing the escapes and resolving links before it compares folders. That comparison normalises
 * the root only as text, so the root should have passed through canonicalUiRoot or chooseUiRoot
 * first.
 */
#include "launcher/shell/page_location.h"

#include <system_error>

#include "platform/paths.h"

namespace mirel::launcher::shell {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentDecode(const std::string& text, std::string& decoded) {
  decoded.clear();
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      decoded += text[at];
      continue;
    }
    // Both digits must exist: "%41" passes with size 3, "%4" is refused.
    if (at + 2 >= text.size()) return false;
    const int high = hexValue(text[at + 1]);
    const int low = hexValue(text[at + 2]);
    if (high < 0 || low < 0) return false;
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return false;
    decoded += byte;
    at += 2;
  }
  return true;
}

// Compares whole components, so "/opt/ui-old/a.html" does not count as inside "/opt/ui", which a
// plain text prefix would accept.
bool startsWithPath(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto pathPart = path.begin();
  for (auto rootPart = root.begin(); rootPart != root.end(); ++rootPart, ++pathPart) {
    if (rootPart->empty()) continue;  // a trailing separator of the root
    if (pathPart == path.end() || *pathPart != *rootPart) return false;
  }
  return pathPart != path.end();  // the folder itself is no page
}

}  // namespace

std::string pageFileName(const std::string& pageName) {
  const Page* page = pageNamed(pageName);
  return (page != nullptr ? *page : pageShowing(Phase::main)).file;
}

std::string firstPageName(const std::string& startPage) {
  return startPage.empty() ? pageShowing(Phase::login).name : startPage;
}

std::string firstPageFile(const std::string& firstPage) {
  const Page* page = pageNamed(firstPage);
  // Unlike in pageFileName, an unknown name is not replaced by the main page: "foo" gives
  // "foo.html".
  return page != nullptr ? page->file : firstPage + ".html";
}

std::string pageUrl(const std::filesystem::path& uiRoot, const std::string& pageName) {
  std::string path = platform::pathToUtf8(uiRoot / pageFileName(pageName));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // "/opt/ui/login.html" brings the third slash itself, while "C:/ui/login.html" needs it added.
  std::string url = (path.size() > 1 && path[1] == ':') ? "file:///" : "file://";
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // A raw "#", "?" or "%" would end the path or start an escape, so the page would not load.
    if (c == '%' || c == '#' || c == '?' || byte <= 0x20 || byte == 0x7F) {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0xF];
    } else {
      url += c;
    }
  }
  return url;
}

std::filesystem::path canonicalUiRoot(const std::filesystem::path& uiRoot) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(uiRoot, error);
  if (error) return uiRoot;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute : canonical;
}

std::filesystem::path chooseUiRoot(const std::filesystem::path& executableFolder) {
  return canonicalUiRoot(executableFolder / "ui");
}

bool uriInsideUiRoot(const std::string& uri, const std::filesystem::path& uiRoot) {
  std::string rest;
  if (uri.rfind("file:///", 0) == 0) {
    rest = uri.substr(7);
  } else if (uri.rfind("file://localhost/", 0) == 0) {
    rest = uri.substr(16);
  } else {
    return false;
  }
  // Cut before decoding, so an escaped "%23" stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string decoded;
  // Decoding comes before the path is resolved, so "%2e%2e" is already ".." when the folders are
  // worked out.
  if (!percentDecode(rest, decoded)) return false;
  std::error_code error;
  // Links are resolved, so a link inside the folder cannot lead a page outside it.
  const std::filesystem::path resolved =
      std::filesystem::weakly_canonical(platform::pathFromUtf8(decoded), error);
  // An empty root has no components to compare, so startsWithPath would accept every path that is
  // not empty.
  if (error || uiRoot.empty()) return false;
  return startsWithPath(resolved.lexically_normal(), uiRoot.lexically_normal());
}

}  // namespace mirel::launcher::shell
