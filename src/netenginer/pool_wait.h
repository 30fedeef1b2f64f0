#pragma once
// What the message pool and the buffer pool share: an allocation that waits for other threads
// to free room, and the sleep between its tries, which tests replace.
#include <cstddef>
#include <string>

#include "netenginer/ram_alloc.h"

namespace pool_wait {

inline constexpr size_t kNoWaitAbove = 0x8000;
inline constexpr int kTries = 50;
inline constexpr int kSleepMs = 20;

using Sleeper = void (*)(int ms);
// Replaces the sleep between tries (null restores the real sleep); returns the previous one.
Sleeper SetSleeper(Sleeper sleeper);

// Ram_Alloc of `length` bytes; when the heap is exhausted, requests of up to 32768 bytes try
// again up to 50 times, 20 ms apart, without holding any lock between tries. `who` names the
// pool in the log texts ("qorMessageImpl", "qorBufferImpl"). Zero bytes fail at once.
void* AllocWithWait(RamHandle heap, size_t length, const char* who);

extern const char kSourceTag[];

// A heap address in hexadecimal, for the pools' creation and release lines.
std::string HexAddress(const void* p);

}  // namespace pool_wait
