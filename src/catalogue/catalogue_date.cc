/*
 * Converts between calendar dates and 32-bit Unix seconds in the local time zone through mktime
 * and localtime_r. ParseDate checks the fixed YYYY-MM-DD shape and hands the digits to
 * MakeLocalDate, LastSecondOfDay turns a midnight into the end of that day, and FormatUnixTime
 * prints into a per-thread buffer.
 */
#include "catalogue/catalogue_date.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "netenginer/zt/clock.h"

namespace {

// Reads exactly n decimal digits; a non-digit fails and leaves *value untouched.
bool Digits(const char* p, int n, int* value) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
    v = v * 10 + (p[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

uint32_t MakeLocalDate(int year, int month, int day) {
  // A month or day of 0 passes here and mktime rolls it back: (2024, 3, 0) gives the midnight of
  // 29 February 2024.
  if (year < 1900 || year > 9999 || month > 12 || day > 31 || month < 0 || day < 0) return 0;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;
  time_t t = std::mktime(&tm);
  // Negative results cover mktime's error value -1; a time past the 32-bit range gives 0 as well.
  if (t < 0 || t > static_cast<time_t>(UINT32_MAX)) return 0;
  return static_cast<uint32_t>(t);
}

uint32_t LastSecondOfDay(uint32_t midnight) {
  if (midnight == 0) return 0;
  time_t t = static_cast<time_t>(midnight);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  // The next day's midnight through mktime, so that a day of 23 or 25 hours ends right too.
  tm.tm_mday += 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  time_t next = std::mktime(&tm);
  // A next midnight not after the given one means mktime failed.
  if (next <= t) return 0;
  return next - 1 > static_cast<time_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(next - 1);
}

uint32_t ParseDate(const char* text, const char** rest) {
  if (rest) *rest = nullptr;
  if (!text) return 0;
  size_t len = std::strlen(text);
  // *rest is set before the date is checked: "2024-01-05 x" gives text + 11, an 11-character text
  // gives its end, and a 10-character text leaves null.
  if (rest && len > 10) *rest = len > 11 ? text + 11 : text + len;
  if (len < 10) return 0;
  // The first dash must be at offset 4 and the next one at 7.
  const char* first = std::strchr(text, '-');
  if (first != text + 4) return 0;
  const char* second = std::strchr(first + 1, '-');
  if (second != text + 7) return 0;
  int year, month, day;
  if (!Digits(text, 4, &year) || !Digits(text + 5, 2, &month) || !Digits(text + 8, 2, &day)) return 0;
  return MakeLocalDate(year, month, day);
}

const char* FormatUnixTime(uint32_t time) {
  // Room for six fields of any int, so that no field can ever be cut.
  thread_local char buffer[80];
  time_t t = static_cast<time_t>(time);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) {
    t = static_cast<time_t>(zt::GetClock().WallSeconds());
    localtime_r(&t, &tm);
  }
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}
