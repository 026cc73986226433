/*
 * Checks, writes and reformats the fixed twenty-character UTC form. The check works by position
 * alone, and readableUtc relies on it before cutting the text at fixed offsets.
 */
#include "engine/release/utc_time.h"

#include <cstdio>

namespace mirel::engine {
namespace {

// The two digits at `at` as a number, or -1.
int twoDigits(std::string_view text, size_t at) {
  const char high = text[at];
  const char low = text[at + 1];
  if (high < '0' || high > '9' || low < '0' || low > '9') return -1;
  return (high - '0') * 10 + (low - '0');
}

}  // namespace

bool isUtcTimeText(std::string_view text) {
  // The length comes first, because the index accesses after it are valid only for twenty
  // characters.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  if (twoDigits(text, 0) < 0 || twoDigits(text, 2) < 0) return false;
  // Non-digits give -1, which fails the lower bounds below. The day is not compared with the
  // month's length, so "2027-02-31" passes.
  const int month = twoDigits(text, 5);
  const int day = twoDigits(text, 8);
  const int hour = twoDigits(text, 11);
  const int minute = twoDigits(text, 14);
  const int second = twoDigits(text, 17);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 23 &&
         minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

std::string utcTimeText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970: half a second before the epoch becomes
  // 23:59:59 of 31 December 1969, where a plain cast would give midnight of the next day.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string readableUtc(std::string_view text) {
  if (!isUtcTimeText(text)) return std::string(text);
  // "YYYY-MM-DDTHH:MM:SSZ"
  std::string readable;
  readable.append(text.substr(8, 2)).append(".").append(text.substr(5, 2)).append(".");
  readable.append(text.substr(0, 4)).append(", ").append(text.substr(11, 5)).append(" UTC");
  return readable;
}

}  // namespace mirel::engine
