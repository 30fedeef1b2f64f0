#pragma once
// Marks pool memory that no caller may touch (free blocks, the slack behind a handed-out
// block) for AddressSanitizer, so that an overflow inside a pool chunk is reported as one on
// the heap would be. In builds without AddressSanitizer both calls do nothing.
//
// The pools lift the mark only around their own reads and writes of a free block's links.
#include <sanitizer/asan_interface.h>

#include <cstddef>

#include "netenginer/sanitizer_build.h"

inline constexpr bool kPoolPoisoning = TESS_ASAN;

inline void PoolPoison(const void* p, size_t n) {
  ASAN_POISON_MEMORY_REGION(p, n);
  (void)p;
  (void)n;
}

inline void PoolUnpoison(const void* p, size_t n) {
  ASAN_UNPOISON_MEMORY_REGION(p, n);
  (void)p;
  (void)n;
}
