#pragma once
// A 15-bit pseudo-random generator per thread, seeded like the C runtime's srand/rand pair:
// seeding with the same value on the same thread repeats the same values. The retry waits of
// the web jobs and the random part of download names draw from it.
//
// Threads: each thread has its own state; no locks.
#include <cstdint>

void ThreadRand_Seed(uint32_t seed);
// 0 to 32767.
int ThreadRand_Next();
