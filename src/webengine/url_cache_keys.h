#pragma once
// The key table of the URL cache files: 256 RC4 keys of 16 bytes, picked by each record's key
// index. It is part of the file format, the same for every writer and reader, and only keeps
// the history from being read at a glance; it protects nothing.
//
// Threads: constant data; any thread.
#include <cstdint>

constexpr unsigned kUrlCacheKeys = 256;
constexpr unsigned kUrlCacheKeyBytes = 16;

// The 16 bytes of key `index` (taken modulo 256).
const uint8_t* UrlCacheKey(unsigned index);
