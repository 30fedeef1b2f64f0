#pragma once
// Local-time dates for searching and reporting. Safe on any thread; the text FormatUnixTime
// returns belongs to the calling thread and is overwritten by that thread's next call.
#include <cstdint>

// The moment a day begins here, in Unix seconds. Gives 0 for years outside 1900..9999, months
// past 12, days past 31, and days whose midnight does not fit a 32-bit catalogue time; a zero
// month or day is left to mktime to roll back.
uint32_t MakeLocalDate(int year, int month, int day);
// Reads a "YYYY-MM-DD" text (dashes exactly at offsets 4 and 7) as that day's local midnight;
// anything else gives 0. When the text goes on past the date, *rest skips the date and the one
// separator after it (null otherwise).
uint32_t ParseDate(const char* text, const char** rest);
// The last second of the local day that begins at `midnight`; 0 for 0 (no date).
uint32_t LastSecondOfDay(uint32_t midnight);
// "YYYY-MM-DD hh:mm:ss" in local time; a time the conversion refuses shows the current time.
const char* FormatUnixTime(uint32_t time);
