// Points in time as a manifest carries them: "YYYY-MM-DDTHH:MM:SSZ" in UTC, the form
// mirel-publish writes for "generatedUtc" and "expiresUtc".
//
// Texts of exactly this form sort in time order as plain strings, which is how the engine
// compares them. Pure functions; any thread.
//
//   std::string now = utcTimeText(std::chrono::system_clock::now());  // "2027-01-03T22:15:00Z"
//   const std::string lastAccepted = "2027-01-01T00:00:00Z";
//   if (isUtcTimeText(now) && now < lastAccepted) return;  // the text order is the time order
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirel::engine {

// True for exactly twenty characters "YYYY-MM-DDTHH:MM:SSZ" with month 01–12, day 01–31,
// hour 00–23, minute and second 00–59; nothing else (no fractions, no offsets, no spaces).
bool isUtcTimeText(std::string_view text);

// The time as a player reads it, "18.12.2026, 13:49 UTC"; any text not of the form above
// comes back unchanged.
std::string readableUtc(std::string_view text);

// `time` cut to whole seconds, in that form.
std::string utcTimeText(std::chrono::system_clock::time_point time);

}  // namespace mirel::engine
