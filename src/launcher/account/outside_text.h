// Text that came from outside the launcher (an account-service reply, a JSON library's report
// about such a reply, a name the service sent) made fit to be shown on the pages or stored in
// a one-line file.
//
// The pages and "last-user.txt" receive at most a bounded amount of valid UTF-8 without control
// characters: a hostile service cannot flood them, break their lines or smuggle terminal
// sequences into them. Pure; any thread.
//
//   const std::string reply = "Konto gesperrt\n\x1b[2J";  // a service's message
//   std::string message = shownText(reply);             // no line break, no escape character
//   std::string forFile = shownText("spieler", 64);     // at most 64 bytes
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirel::launcher {

// Longest message the pages get from outside text, in bytes.
inline constexpr size_t kShownTextLimit = 1000;

// `text` with each tab, line feed and carriage return turned into a blank, every other control
// character (U+0000..U+001F, U+007F..U+009F) dropped, every byte that is not valid UTF-8
// replaced by U+FFFD, and, when the rest is longer than `limit` bytes, cut at a character
// boundary and ended with "…" so that the whole stays within `limit` (at least 3).
std::string shownText(std::string_view text, size_t limit = kShownTextLimit);

}  // namespace mirel::launcher
