#include "netenginer/pool_wait.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace pool_wait {

const char kSourceTag[] = "..\\src\\netenginer\\qorMessager";

namespace {

void RealSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::atomic<Sleeper> sleeper{RealSleep};

}  // namespace

Sleeper SetSleeper(Sleeper s) { return sleeper.exchange(s ? s : RealSleep); }

void* AllocWithWait(RamHandle heap, size_t length, const char* who) {
  if (length == 0) return nullptr;
  void* block = Ram_Alloc(heap, length, kSourceTag, __LINE__);
  if (block) return block;
  Log(0, std::string("### ") + who + ": Fail to alloc " + std::to_string(length));
  if (length > kNoWaitAbove) return nullptr;
  Log(0, std::string("### ") + who + ": wait to alloc " + std::to_string(length));
  for (int i = 0; i < kTries; ++i) {
    sleeper.load()(kSleepMs);
    block = Ram_Alloc(heap, length, kSourceTag, __LINE__);
    if (block) return block;
  }
  return nullptr;
}

void Log(int, const std::string&) {}

std::string HexAddress(const void* p) {
  std::ostringstream s;
  s << std::hex << reinterpret_cast<uintptr_t>(p);
  return s.str();
}

}  // namespace pool_wait
