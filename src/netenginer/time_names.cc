/*
 * Builds names from the process clock's seconds, zero-padded to ten digits, and an optional text
 * hash.
 */
#include "netenginer/time_names.h"

#include <cstdio>

#include "netenginer/zt/clock.h"

int64_t SnapNow() { return zt::GetClock().WallSeconds(); }

char* UniqueTimeHashName(const char* text, char* buffer) {
  if (!buffer) return nullptr;
  char* end = buffer + std::sprintf(buffer, "%010lld", static_cast<long long>(SnapNow()));
  if (text) {
    int64_t h = 0;
    for (const char* p = text; *p; ++p) h = (h * 127 + static_cast<signed char>(*p)) % 0x3FFFFFB;
    // % keeps the sign of a negative h, so its absolute value is printed.
    end += std::sprintf(end, "-%08lld", static_cast<long long>(h < 0 ? -h : h));
  }
  return end;
}
