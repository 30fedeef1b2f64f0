/*
 * Allocates from a caller's heap and, when that fails for a request of at most kNoWaitAbove bytes,
 * sleeps and retries up to kTries times, logging the failure and the wait. Larger requests fail
 * after one log line. It also formats addresses in hexadecimal for the pools' logs.
 */
#include "netenginer/pool_wait.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "netenginer/net_log.h"

namespace pool_wait {

const char kSourceTag[] = "..\\src\\netenginer\\qorMessager";

namespace {

void RealSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Atomic so that tests can swap the sleep while pool threads are retrying; each retry loads it
// afresh.
std::atomic<Sleeper> sleeper{RealSleep};

}  // namespace

Sleeper SetSleeper(Sleeper s) { return sleeper.exchange(s ? s : RealSleep); }

void* AllocWithWait(RamHandle heap, size_t length, const char* who) {
  if (length == 0) return nullptr;
  void* block = Ram_Alloc(heap, length, kSourceTag, __LINE__);
  if (block) return block;
  NETLOG(0, "### " << who << ": Fail to alloc " << length);
  if (length > kNoWaitAbove) return nullptr;
  NETLOG(0, "### " << who << ": wait to alloc " << length);
  for (int i = 0; i < kTries; ++i) {
    sleeper.load()(kSleepMs);
    block = Ram_Alloc(heap, length, kSourceTag, __LINE__);
    if (block) return block;
  }
  return nullptr;
}

std::string HexAddress(const void* p) {
  std::ostringstream s;
  s << std::hex << reinterpret_cast<uintptr_t>(p);
  return s.str();
}

}  // namespace pool_wait
