/*
 * Writes the fixed-width date text at fixed positions, and keeps the last one so that it is
 * rebuilt only when the second changes.
 */
#include "http/date.h"

namespace tallycard::http {

namespace {

// Three letters per name, without separators: tm_mon 11 starts at 33, which is "Dec".
constexpr char kDays[] = "SunMonTueWedThuFriSat";
constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

void putTwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void formatHttpDate(std::time_t when, char (&out)[kHttpDateLength]) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  // "Sun, 20 Dec 2026 05:42:04 GMT"
  for (int i = 0; i < 3; ++i) out[i] = kDays[utc.tm_wday * 3 + i];
  out[3] = ',';
  out[4] = ' ';
  putTwoDigits(out + 5, utc.tm_mday);
  out[7] = ' ';
  for (int i = 0; i < 3; ++i) out[8 + i] = kMonths[utc.tm_mon * 3 + i];
  out[11] = ' ';
  int year = utc.tm_year + 1900;
  // Filled from the last digit backwards: 2026 puts 6 at index 15 and 2 at index 12.
  for (int i = 15; i >= 12; --i) {
    out[i] = static_cast<char>('0' + year % 10);
    year /= 10;
  }
  out[16] = ' ';
  putTwoDigits(out + 17, utc.tm_hour);
  out[19] = ':';
  putTwoDigits(out + 20, utc.tm_min);
  out[22] = ':';
  putTwoDigits(out + 23, utc.tm_sec);
  out[25] = ' ';
  out[26] = 'G';
  out[27] = 'M';
  out[28] = 'T';
}

std::string_view DateCache::text(std::time_t now) {
  // second_ starts at -1, so the first ordinary time is formatted.
  if (now != second_) {
    formatHttpDate(now, text_);
    second_ = now;
  }
  return {text_, kHttpDateLength};
}

}  // namespace tallycard::http
