// The text of HTTP header fields (and host names) as every reader of them in net/ takes it:
// names, hosts and tokens compare in ASCII case only (never the locale's), and values lose
// the blanks around them.
//
//   bool named = startsWithIgnoringCase("Content-Encoding: gzip", "content-encoding:");
//   bool gzip = equalsIgnoringCase(trimmedBlanks(" GZIP "), "gzip");
//   std::string_view value = trimmedLine(" \"abc\"\r\n");  // the quoted "abc"
#pragma once

#include <algorithm>
#include <string_view>

namespace mirel::net {

inline char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

inline bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Without the spaces and tabs around it (HTTP's optional white space).
inline std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The same for a piece of a raw header block, which may still end in CR LF.
inline std::string_view trimmedLine(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace mirel::net
