#pragma once
// Small number and byte conversions shared by the catalogue, the engine and the chat client.
#include <cstdint>

// A Windows file time: 100-nanosecond units since 1601-01-01 UTC, low half first, as stored
// in records.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

// high * 2^32 + low.
int64_t MakeInt64(int32_t high, uint32_t low);
// Unix seconds of a file time (signed 64-bit division, so times before 1970 round toward 0).
int64_t FileTimeToUnix(const FILETIME* t);
// Exchanges high and low nibble in each of the first `len` bytes (none when len <= 0).
void NibbleSwap(uint8_t* bytes, int len);
