#include "netenginer/ram_alloc.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "netenginer/pool_poison.h"

namespace {

// A heap with the tuning every heap of the system uses.
class SystemHeap {
 public:
  explicit SystemHeap(size_t bytes = 64 * 1024, uint32_t classes = 257)
      : memory_(bytes), h_(Ram_InitialSystem(memory_.data(), bytes, classes)) {}
  ~SystemHeap() {
    if (h_) Ram_Exit(h_);
  }
  RamHandle h() const { return h_; }
  RamStats stats() const {
    RamStats s{};
    Ram_GetStats(h_, &s);
    return s;
  }

 private:
  std::vector<uint8_t> memory_;
  RamHandle h_;
};

#define EXPECT_HEAP_SOUND(h)                \
  do {                                      \
    const char* fault = Ram_CheckHeap(h);   \
    EXPECT_EQ(fault, nullptr) << fault;     \
  } while (0)

TEST(RamAlloc, SystemTuningSplitsSmallAndBigAt4592Bytes) {
  SystemHeap heap;
  RamStats s0 = heap.stats();
  EXPECT_EQ(s0.unit_bytes, 16u);
  EXPECT_EQ(s0.classes, 288u);
  EXPECT_EQ(s0.overhead_units, 1u);

  void* small = Ram_Alloc(heap.h(), 4592, "t", 1);
  ASSERT_NE(small, nullptr);
  RamStats s1 = heap.stats();
  EXPECT_EQ(s1.bottom_used, 288u);  // 287 data units + one header
  EXPECT_EQ(s1.top_boundary, s0.top_boundary);

  void* big = Ram_Alloc(heap.h(), 4593, "t", 2);
  ASSERT_NE(big, nullptr);
  RamStats s2 = heap.stats();
  EXPECT_EQ(s2.bottom_used, 288u);
  EXPECT_EQ(s2.top_boundary, s0.top_boundary - 289);
  EXPECT_GT(static_cast<uint8_t*>(big), static_cast<uint8_t*>(small));
  EXPECT_EQ(s2.live_blocks, 2u);
  EXPECT_EQ(s2.free_units, s0.free_units - 288 - 289);
  EXPECT_HEAP_SOUND(heap.h());

  // Freeing the blocks that border the middle gives their units back to it.
  Ram_Free(heap.h(), small, "t", 3);
  Ram_Free(heap.h(), big, "t", 4);
  RamStats s3 = heap.stats();
  EXPECT_EQ(s3.bottom_used, 0u);
  EXPECT_EQ(s3.top_boundary, s0.top_boundary);
  EXPECT_EQ(s3.free_units, s0.free_units);
  EXPECT_HEAP_SOUND(heap.h());
}

TEST(RamAlloc, FreeingLastBottomBlockMovesBottomBack) {
  SystemHeap heap;
  void* a = Ram_Alloc(heap.h(), 100, "t", 1);
  uint32_t after_a = heap.stats().bottom_used;
  void* b = Ram_Alloc(heap.h(), 200, "t", 2);
  Ram_Free(heap.h(), b, "t", 3);
  EXPECT_EQ(heap.stats().bottom_used, after_a);
  EXPECT_EQ(heap.stats().free_blocks, 0u);
  // Freeing a then leaves nothing carved, though it was not the last block when b lived.
  Ram_Free(heap.h(), a, "t", 4);
  EXPECT_EQ(heap.stats().bottom_used, 0u);
  EXPECT_HEAP_SOUND(heap.h());
}

TEST(RamAlloc, BadPointersAreRefusedAndChangeNothing) {
  SystemHeap heap;
  void* a = Ram_Alloc(heap.h(), 64, "t", 1);
  void* guard = Ram_Alloc(heap.h(), 64, "t", 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(guard, nullptr);
  Ram_Free(heap.h(), a, "t", 3);
  RamStats before = heap.stats();

  uint8_t* middle = static_cast<uint8_t*>(guard) + 4096;
  uint8_t outside = 0;
  int header_only[4] = {};
  struct Case {
    const void* pointer;
    int code;
  } cases[] = {
      {a, kRamPtrFree},                                  // double free
      {static_cast<uint8_t*>(guard) + 1, kRamPtrNotHeader},  // inside a block's data
      {static_cast<uint8_t*>(guard) + 16, kRamPtrNotHeader},  // unit-aligned, no header
      {middle, kRamPtrInMiddle},
      {&outside, kRamPtrOutRange},
      {header_only, kRamPtrOutRange},
  };
  for (const Case& c : cases) {
    int code = -1;
    EXPECT_FALSE(Ram_CheckPtr(c.pointer, heap.h(), &code));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Ram_Free(heap.h(), const_cast<void*>(c.pointer), "t", 4), 0);
  }
  RamStats after = heap.stats();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  int code = -1;
  EXPECT_TRUE(Ram_CheckPtr(guard, heap.h(), &code));
  EXPECT_EQ(code, kRamPtrOk);
  EXPECT_HEAP_SOUND(heap.h());
}

TEST(RamAlloc, RefusedRequestsLeaveTheHeapAsItWas) {
  SystemHeap heap;
  RamStats s0 = heap.stats();
  EXPECT_EQ(Ram_Alloc(heap.h(), 0, "t", 1), nullptr);
  // One byte more than the free units can hold with one block's overhead.
  size_t too_big = static_cast<size_t>(s0.free_units) * 16;
  EXPECT_EQ(Ram_Alloc(heap.h(), too_big, "t", 2), nullptr);
  RamStats s1 = heap.stats();
  EXPECT_EQ(std::memcmp(&s0, &s1, sizeof s0), 0);
  // The largest block that fits is served, and then nothing more.
  void* all = Ram_Alloc(heap.h(), too_big - 16, "t", 3);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(heap.stats().free_units, 0u);
  EXPECT_EQ(Ram_Alloc(heap.h(), 1, "t", 4), nullptr);
  Ram_Free(heap.h(), all, "t", 5);
  EXPECT_NE(Ram_Alloc(heap.h(), 1, "t", 6), nullptr);
  EXPECT_HEAP_SOUND(heap.h());
}

TEST(RamAlloc, FreedBlockBetweenFreeBlocksMergesIntoOne) {
  SystemHeap heap;
  void* a = Ram_Alloc(heap.h(), 10 * 16, "t", 1);
  void* b = Ram_Alloc(heap.h(), 20 * 16, "t", 2);
  void* c = Ram_Alloc(heap.h(), 30 * 16, "t", 3);
  void* keep = Ram_Alloc(heap.h(), 16, "t", 4);  // keeps c off the middle
  Ram_Free(heap.h(), a, "t", 5);
  Ram_Free(heap.h(), c, "t", 6);
  EXPECT_EQ(heap.stats().free_blocks, 2u);
  Ram_Free(heap.h(), b, "t", 7);
  EXPECT_EQ(heap.stats().free_blocks, 1u);
  EXPECT_HEAP_SOUND(heap.h());
  // The merged block holds exactly 10 + 20 + 30 data units and two reclaimed headers: a
  // request of that size is served from it at the start of the heap.
  void* merged = Ram_Alloc(heap.h(), 62 * 16, "t", 8);
  EXPECT_EQ(merged, a);
  EXPECT_EQ(heap.stats().free_blocks, 0u);
  Ram_Free(heap.h(), keep, "t", 9);
  EXPECT_HEAP_SOUND(heap.h());
}

TEST(RamAlloc, CreationRefusesBadArguments) {
  std::vector<uint8_t> mem(64 * 1024);
  // A heap too large for the 26-bit unit indices: address space only, never touched.
  const size_t huge = size_t{8} << 30;
  void* reserved = mmap(nullptr, huge, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  struct Case {
    void* memory;
    size_t length;
    uint8_t alignment;
    uint32_t classes;
    const char* error;  // the refusal that this case must reach
  } cases[] = {
      {mem.data(), mem.size(), 65, 257, "you're crazy to align over 64"},
      {mem.data(), 2000, 16, 257, "null ptr or size<"},
      {reserved, huge, 16, 257, "too huge heap size to control"},
      {reserved, 1 << 20, 16, 0x4000, "too huge lenfree<bigmem> to requair (>=0x4000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    testing::internal::CaptureStdout();
    RamHandle h = Ram_InitialEx(c.memory, c.length, 0, 0, 0, 103, 147, 0, 199, c.alignment,
                                c.classes, 50, 4, 0, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(out.find(c.error), std::string::npos) << out;
  }
  munmap(reserved, huge);
  testing::internal::CaptureStdout();
  RamHandle widest = Ram_InitialEx(mem.data(), mem.size(), 0, 0, 0, 103, 147, 0, 199, 64, 257,
                                   50, 4, 0, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(widest, nullptr) << "an alignment of 64 is the largest taken";
  if (widest) Ram_Exit(widest);
  EXPECT_EQ(Ram_InitialEx(nullptr, mem.size(), 0, 0, 0, 103, 147, 0, 199, 16, 257, 50, 4, 0,
                          nullptr),
            nullptr);
  EXPECT_EQ(Ram_Alloc(nullptr, 10, "t", 1), nullptr);
  // A heap so small that its sos limit is 0 units still serves requests.
  RamHandle tiny = Ram_InitialEx(mem.data(), 1100, 0, 0, 0, 0, 0, 0, 0, 8, 32, 1, 4, 0, nullptr);
  ASSERT_NE(tiny, nullptr);
  void* p = Ram_Alloc(tiny, 8, "t", 1);
  EXPECT_NE(p, nullptr);
  Ram_Free(tiny, p, "t", 2);
  EXPECT_HEAP_SOUND(tiny);
  Ram_Exit(tiny);
  EXPECT_EQ(Ram_CheckHeap(tiny), std::string_view("invalid handle"));
}

// Random allocations and frees against a model that remembers each live block's size and
// fill byte; after every step the heap's invariants hold and no block's bytes were touched.
void RandomRun(RamHandle h, uint32_t seed, size_t max_bytes, int steps) {
  std::mt19937 rng(seed);
  std::map<uint8_t*, std::pair<size_t, uint8_t>> live;
  std::vector<uint8_t*> order;
  for (int step = 0; step < steps; ++step) {
    bool alloc = order.empty() || rng() % 100 < 55;
    if (alloc) {
      // Mostly small sizes, some past the small/big boundary.
      size_t bytes = rng() % 4 == 0 ? 1 + rng() % max_bytes : 1 + rng() % 256;
      uint8_t* p = static_cast<uint8_t*>(Ram_Alloc(h, bytes, "rand", step));
      if (!p) continue;
      ASSERT_EQ(live.count(p), 0u);
      uint8_t fill = static_cast<uint8_t>(rng());
      std::memset(p, fill, bytes);
      live[p] = {bytes, fill};
      order.push_back(p);
    } else {
      size_t i = rng() % order.size();
      uint8_t* p = order[i];
      order[i] = order.back();
      order.pop_back();
      auto [bytes, fill] = live[p];
      for (size_t k = 0; k < bytes; ++k) ASSERT_EQ(p[k], fill) << "block overwritten";
      live.erase(p);
      int code = -1;
      ASSERT_TRUE(Ram_CheckPtr(p, h, &code)) << code;
      Ram_Free(h, p, "rand", step);
    }
    const char* fault = Ram_CheckHeap(h);
    ASSERT_EQ(fault, nullptr) << fault << " at step " << step;
    RamStats s{};
    Ram_GetStats(h, &s);
    ASSERT_EQ(s.live_blocks, live.size());
  }
  for (auto& [p, _] : live) Ram_Free(h, p, "rand", 0);
  RamStats s{};
  Ram_GetStats(h, &s);
  EXPECT_EQ(s.live_blocks, 0u);
  EXPECT_EQ(s.bottom_used, 0u);
  EXPECT_EQ(s.top_boundary, s.heap_units);
  EXPECT_EQ(s.free_units, s.heap_units);
}

TEST(RamAlloc, RandomAllocFreeKeepsInvariants) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SystemHeap heap(96 * 1024);
    RandomRun(heap.h(), seed, 9000, 3000);
  }
}

TEST(RamAlloc, RandomAllocFreeWithGuardsMirrorAndFills) {
  // 8-byte units, guards, a mirror, free fill, a trail and few classes: every layout option
  // and many big blocks.
  std::vector<uint8_t> mem(64 * 1024);
  RamHandle h = Ram_InitialEx(mem.data(), mem.size(), 0, 8, 16, 0x67, 0x93, kRamFlagFreeFill,
                              0xC7, 8, 40, 30, 2, 3, nullptr);
  ASSERT_NE(h, nullptr);
  RamStats s{};
  Ram_GetStats(h, &s);
  EXPECT_EQ(s.unit_bytes, 8u);
  EXPECT_EQ(s.overhead_units, 2u + 2u + 2u + 1u + 2u);  // header, mirror, trail, guards
  RandomRun(h, 7, 2000, 3000);
  Ram_Exit(h);

  // Alignments that are no power of two give units such as 48 and 9 bytes, at addresses that
  // are no multiple of them.
  struct OddUnit {
    size_t offset;
    uint8_t alignment;
    uint32_t unit;
  } odd[] = {{3, 24, 48}, {1, 3, 9}};
  for (const OddUnit& o : odd) {
    h = Ram_InitialEx(mem.data() + o.offset, mem.size() - o.offset, 0, 0, 0, 0, 0, 0, 0,
                      o.alignment, 64, 50, 4, 0, nullptr);
    ASSERT_NE(h, nullptr);
    Ram_GetStats(h, &s);
    EXPECT_EQ(s.unit_bytes, o.unit);
    RandomRun(h, o.unit, 3000, 2000);
    Ram_Exit(h);
  }
}

// The bytes of a block beyond the request are nobody's: the sanitizer build reports a write
// there, though it stays inside the heap, and a freed block takes such writes again.
TEST(RamAllocDeathTest, AWritePastTheRequestIsReported) {
  if (!kPoolPoisoning) GTEST_SKIP() << "heap slack is poisoned only under AddressSanitizer";
  SystemHeap heap;
  auto* p = static_cast<volatile uint8_t*>(Ram_Alloc(heap.h(), 20, "t", 1));  // two units
  ASSERT_NE(p, nullptr);
  p[19] = 1;
  EXPECT_DEATH(p[24] = 1, "AddressSanitizer");
  Ram_Free(heap.h(), const_cast<uint8_t*>(p), "t", 2);
  void* again = Ram_Alloc(heap.h(), 32, "t", 3);
  EXPECT_EQ(again, const_cast<uint8_t*>(p));
  std::memset(again, 0, 32);
  EXPECT_HEAP_SOUND(heap.h());
}

TEST(RamAlloc, CheckerFindsACorruptedHeader) {
  SystemHeap heap;
  void* a = Ram_Alloc(heap.h(), 32, "t", 1);
  void* b = Ram_Alloc(heap.h(), 32, "t", 2);
  (void)b;
  // Overrunning a's data by one unit lands on b's header.
  std::memset(a, 0, 48);
  EXPECT_NE(Ram_CheckHeap(heap.h()), nullptr);
  int code = -1;
  EXPECT_FALSE(Ram_CheckPtr(b, heap.h(), &code));
  EXPECT_EQ(code, kRamPtrNotHeader);
}

}  // namespace
