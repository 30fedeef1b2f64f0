/*
 * Keeps a per-thread linear congruential state and returns bits 16 to 30 of each new value.
 */
#include "netenginer/thread_rand.h"

namespace {
thread_local uint32_t state = 1;
}

void ThreadRand_Seed(uint32_t seed) { state = seed; }

int ThreadRand_Next() {
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7FFF);
}
