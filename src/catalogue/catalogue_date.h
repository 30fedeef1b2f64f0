#pragma once
// Dates of the catalogue's searches and reports, in local time. Any thread; FormatUnixTime's
// text lives in storage of the calling thread until its next call.
#include <cstdint>

// Unix time of local midnight of that day; 0 when year is below 1900 or above 9999, month
// above 12 or day above 31, or the day lies outside the 32-bit range of catalogue times.
// Month 0 and day 0 are normalised by the local-time conversion.
uint32_t MakeLocalDate(int year, int month, int day);
// "YYYY-MM-DD" (the first '-' the 5th character, the next the 8th) -> local midnight, 0 for a
// malformed text; *rest := the text from its 12th character when it is longer than 10.
uint32_t ParseDate(const char* text, const char** rest);
// "YYYY-MM-DD hh:mm:ss" in local time; a time the conversion refuses shows the current time.
const char* FormatUnixTime(uint32_t time);
