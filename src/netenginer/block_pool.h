#pragma once
// A pool of equal-sized blocks cut from big chunks. Returned blocks wait on a free list for the
// next caller, and compaction hands a chunk back to the system once none of its blocks is in use.
// Plain functions over a plain record. Each pool locks itself, which lets the user-interface
// thread and the snap worker share the catalogue's pools.
//
// A free block's first words hold the bookkeeping: word 0 the next free block; in guarded pools
// (blocks of more than 15 bytes) word 1 the previous free block and, where the block has room
// behind the two links, the guard words 0xE3C5B4D2 and 0xA78FF896. An allocated block belongs
// wholly to its user. Each chunk also counts its free blocks, so compaction never mistakes an
// allocated block whose bytes happen to match the guards for a free one, and keeps a free bit
// per block, so a block given back twice is refused instead of being handed out twice.
// In the AddressSanitizer build every free block is poisoned.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

constexpr uint32_t kBlockGuard1 = 0xE3C5B4D2;
constexpr uint32_t kBlockGuard2 = 0xA78FF896;

struct BlockPool {
  void* head = nullptr;  // first free block, or null
  int32_t block_size = 0;
  // Chunk table; a released chunk leaves a null slot. Empty when the pool was created without
  // its first chunk: such a pool never grows.
  std::vector<uint8_t*> chunks;
  std::vector<int32_t> chunk_free;  // free blocks of each slot
  std::vector<std::vector<uint64_t>> free_bits;  // per slot, bit k set while block k is free
  // Live chunks by start address (start, slot), sorted, to find a block's chunk.
  std::vector<std::pair<uintptr_t, int32_t>> by_address;
  int32_t blocks_per_chunk = 0;
  std::mutex lock;
  int32_t guarded = 0;  // 1 when blocks have more than 15 bytes
  // Compaction is tried only while more blocks than this are free: min(0x500000 / block
  // size, 100000) for guarded pools, 0 otherwise.
  int32_t budget = 0;
  // Read without the lock by compaction's first test.
  std::atomic<int32_t> free_count{0};
  int32_t cursor = 0;  // chunk slot where the next compaction looks first
  int32_t last_slot = -1;  // chunk of the last address lookup
};

// Returns null when the block size cannot hold the free-list links (fewer bytes than a
// pointer) or memory runs out. With `preallocate` set and blocks_per_chunk > 0 the first chunk
// is made at once; every user sets the flag.
BlockPool* CreateBlockPool(int32_t block_size, int preallocate, int32_t blocks_per_chunk);

// One block, or null when the pool has no chunk table or the system is out of memory.
void* BlockPool_Alloc(BlockPool* pool);

// Gives back a run of n neighbouring blocks starting at `first`. Nothing happens for a null
// pointer or a count of 0. A block is skipped when it is not the start of a block of one of the
// pool's chunks or when it is already free. The result counts the blocks actually returned.
int32_t BlockPool_Free(BlockPool* pool, void* first, int32_t n);

// Examines at most one chunk (from the cursor) and releases it when all its blocks are free.
// Returns 1 when a chunk was released, else 0.
int BlockPool_Compact(BlockPool* pool);

// True when `p` lies inside one of the pool's live chunks.
bool BlockPool_Contains(BlockPool* pool, const void* p);

// Frees every chunk and the pool; returns null. Blocks are invalid afterwards.
BlockPool* DestroyBlockPool(BlockPool* pool);
