#pragma once
// An allocator that runs in a buffer the caller hands it, counted in fixed-size units. Small
// requests are served from the low end, big ones from the high end; a freed block joins with
// free neighbours, then waits in a list per exact size (small) or in size order (big).
//
// Block links, list heads and neighbour references are 32-bit unit indices from the heap start,
// so a 16-byte header is one unit on 64-bit as on 32-bit and the unit arithmetic is exact.
//
// Threads: Ram_Alloc and Ram_Free may be called from any thread once the owner has set a lock
// with Ram_SetLock; everything else belongs to the owner, which calls it while setting the heap
// up or taking it down.
#include <cstddef>
#include <cstdint>
#include <mutex>

struct RamControl;
using RamHandle = RamControl*;

// printf-like diagnostics sink; null means diagnostics are dropped.
using RamLogger = int (*)(const char* format, ...);

// Ram_CheckPtr codes.
inline constexpr int kRamPtrOk = 0;
inline constexpr int kRamPtrFree = 256;
inline constexpr int kRamPtrNotHeader = 512;
inline constexpr int kRamPtrOutRange = 528;
inline constexpr int kRamPtrInMiddle = 544;

// Flags argument: nonzero adds a mirror area to every block; bit 0 fills free memory.
inline constexpr uint8_t kRamFlagFreeFill = 0x01;

RamHandle Ram_InitialEx(void* memory, size_t length, uint8_t reserved, uint16_t head_guard,
                        uint16_t tail_guard, uint8_t head_fill, uint8_t tail_fill, uint8_t flags,
                        uint8_t free_fill, uint8_t alignment, uint32_t classes, uint8_t sos,
                        uint8_t split, uint8_t trail_depth, RamLogger logger);
int Ram_Exit(RamHandle handle);
void Ram_SetLock(RamHandle handle, std::mutex* lock);
void Ram_ClearLock(RamHandle handle);
void* Ram_Alloc(RamHandle handle, size_t bytes, const char* tag, int line);
int Ram_Free(RamHandle handle, void* pointer, const char* tag, int line);
bool Ram_CheckPtr(const void* pointer, RamHandle handle, int* code);

// What the heap looks like now; for owners' diagnostics and tests.
struct RamStats {
  uint32_t unit_bytes;
  uint32_t heap_units;     // H
  uint32_t classes;        // M
  uint32_t overhead_units; // per block
  uint32_t bottom_used;    // units carved from the start
  uint32_t top_boundary;   // lowest unit of the top area
  uint32_t free_blocks;
  uint32_t used_units;
  uint32_t live_blocks;
  uint32_t free_units;
};
bool Ram_GetStats(RamHandle handle, RamStats* stats);

// Walks both areas and every list and checks that they agree with each other and with the
// statistics. Returns null when the heap is sound, else a text naming the first fault found.
// Takes the owner's lock when one is set.
const char* Ram_CheckHeap(RamHandle handle);

// The tuning every heap of the system is created with (alignment 16, sos 50, split 4, no
// guards, no fills, no trail); only the memory and the number of classes differ.
RamHandle Ram_InitialSystem(void* memory, size_t length, uint32_t classes);
