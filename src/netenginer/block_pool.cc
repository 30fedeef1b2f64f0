#include "netenginer/block_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "netenginer/pool_poison.h"

namespace {

// A free block is poisoned whole in the sanitizer builds; its links are reached only through
// these, which lift the poison for the one word they read or write.
void* NextOf(const void* block) {
  void* v;
  PoolUnpoison(block, sizeof v);
  std::memcpy(&v, block, sizeof v);
  PoolPoison(block, sizeof v);
  return v;
}
void SetNext(void* block, void* v) {
  PoolUnpoison(block, sizeof v);
  std::memcpy(block, &v, sizeof v);
  PoolPoison(block, sizeof v);
}
void* PrevOf(const void* block) {
  const uint8_t* at = static_cast<const uint8_t*>(block) + sizeof(void*);
  void* v;
  PoolUnpoison(at, sizeof v);
  std::memcpy(&v, at, sizeof v);
  PoolPoison(at, sizeof v);
  return v;
}
void SetPrev(void* block, void* v) {
  uint8_t* at = static_cast<uint8_t*>(block) + sizeof(void*);
  PoolUnpoison(at, sizeof v);
  std::memcpy(at, &v, sizeof v);
  PoolPoison(at, sizeof v);
}

constexpr size_t kGuardOffset = 2 * sizeof(void*);

// Every change of the free count happens under the pool's lock; only compaction's first test
// reads it without, so a plain relaxed store serves and no locked read-modify-write is needed.
void AddFree(BlockPool* pool, int32_t delta) {
  pool->free_count.store(pool->free_count.load(std::memory_order_relaxed) + delta,
                         std::memory_order_relaxed);
}

// Guards fit only behind both links: not in the 16-byte class on a 64-bit build.
bool HasGuardRoom(const BlockPool* pool) {
  return pool->guarded &&
         static_cast<size_t>(pool->block_size) >= kGuardOffset + 2 * sizeof(uint32_t);
}

void SetGuards(const BlockPool* pool, void* block, uint32_t g1, uint32_t g2) {
  if (!HasGuardRoom(pool)) return;
  uint32_t g[2] = {g1, g2};
  uint8_t* at = static_cast<uint8_t*>(block) + kGuardOffset;
  PoolUnpoison(at, sizeof g);
  std::memcpy(at, g, sizeof g);
  PoolPoison(at, sizeof g);
}

bool GuardsPresent(const BlockPool* pool, const void* block) {
  if (!HasGuardRoom(pool)) return true;
  uint32_t g[2];
  const uint8_t* at = static_cast<const uint8_t*>(block) + kGuardOffset;
  PoolUnpoison(at, sizeof g);
  std::memcpy(g, at, sizeof g);
  PoolPoison(at, sizeof g);
  return g[0] == kBlockGuard1 && g[1] == kBlockGuard2;
}

size_t ChunkBytes(const BlockPool* pool) {
  return static_cast<size_t>(pool->block_size) * static_cast<size_t>(pool->blocks_per_chunk);
}

// Slot of the live chunk holding `p`, or -1. Caller holds the lock. Neighbouring blocks are
// usually taken and given back together, so the chunk of the last lookup is tried first.
int32_t SlotOf(BlockPool* pool, const void* p) {
  auto a = reinterpret_cast<uintptr_t>(p);
  size_t bytes = ChunkBytes(pool);
  int32_t hint = pool->last_slot;
  if (hint >= 0 && pool->chunks[hint] &&
      a - reinterpret_cast<uintptr_t>(pool->chunks[hint]) < bytes)
    return hint;
  auto it = std::upper_bound(pool->by_address.begin(), pool->by_address.end(),
                             std::make_pair(a, INT32_MAX));
  if (it == pool->by_address.begin()) return -1;
  --it;
  if (a - it->first >= bytes) return -1;
  pool->last_slot = it->second;
  return it->second;
}

// The block's index in its chunk and the free bit that stands for it.
size_t IndexIn(const BlockPool* pool, const void* block, int32_t slot) {
  return static_cast<size_t>(static_cast<const uint8_t*>(block) - pool->chunks[slot]) /
         static_cast<size_t>(pool->block_size);
}
bool IsFree(const BlockPool* pool, int32_t slot, size_t k) {
  return (pool->free_bits[slot][k / 64] >> (k % 64)) & 1;
}
void MarkFree(BlockPool* pool, int32_t slot, size_t k, bool free) {
  uint64_t bit = uint64_t{1} << (k % 64);
  if (free)
    pool->free_bits[slot][k / 64] |= bit;
  else
    pool->free_bits[slot][k / 64] &= ~bit;
}

// Pushes one block of slot `slot`, which is not free. Caller holds the lock.
void PushBlock(BlockPool* pool, void* block, int32_t slot) {
  PoolUnpoison(block, static_cast<size_t>(pool->block_size));  // also the slack a user had
  SetNext(block, pool->head);
  if (pool->guarded) {
    SetPrev(block, nullptr);
    if (pool->head) SetPrev(pool->head, block);
    SetGuards(pool, block, kBlockGuard1, kBlockGuard2);
  }
  PoolPoison(block, static_cast<size_t>(pool->block_size));
  pool->head = block;
  MarkFree(pool, slot, IndexIn(pool, block, slot), true);
  ++pool->chunk_free[slot];
}

void FreeChunk(const BlockPool* pool, uint8_t* chunk) {
  PoolUnpoison(chunk, ChunkBytes(pool));
  std::free(chunk);
}

// Adds a chunk in a new last slot and pushes its blocks. Caller holds the lock. False when
// memory runs out; the pool is then unchanged.
bool Grow(BlockPool* pool) {
  auto* chunk = static_cast<uint8_t*>(std::malloc(ChunkBytes(pool)));
  if (!chunk) return false;
  auto slot = static_cast<int32_t>(pool->chunks.size());
  std::vector<uint64_t> bits;
  try {
    bits.assign((static_cast<size_t>(pool->blocks_per_chunk) + 63) / 64, 0);
    pool->chunks.reserve(pool->chunks.size() + 1);
    pool->chunk_free.reserve(pool->chunk_free.size() + 1);
    pool->free_bits.reserve(pool->free_bits.size() + 1);
    pool->by_address.reserve(pool->by_address.size() + 1);
  } catch (const std::bad_alloc&) {
    std::free(chunk);
    return false;
  }
  pool->chunks.push_back(chunk);
  pool->chunk_free.push_back(0);
  pool->free_bits.push_back(std::move(bits));
  auto entry = std::make_pair(reinterpret_cast<uintptr_t>(chunk), slot);
  pool->by_address.insert(
      std::upper_bound(pool->by_address.begin(), pool->by_address.end(), entry), entry);
  for (int32_t k = 0; k < pool->blocks_per_chunk; ++k)
    PushBlock(pool, chunk + static_cast<size_t>(k) * pool->block_size, slot);
  AddFree(pool, pool->blocks_per_chunk);
  return true;
}

void Unlink(BlockPool* pool, void* block) {
  void* prev = PrevOf(block);
  void* next = NextOf(block);
  if (prev)
    SetNext(prev, next);
  else
    pool->head = next;
  if (next) SetPrev(next, prev);
}

}  // namespace

BlockPool* CreateBlockPool(int32_t block_size, int preallocate, int32_t blocks_per_chunk) {
  if (block_size < static_cast<int32_t>(sizeof(void*)) || block_size % alignof(void*) != 0)
    return nullptr;
  if (blocks_per_chunk > 0 &&
      static_cast<uint64_t>(block_size) * static_cast<uint64_t>(blocks_per_chunk) > SIZE_MAX / 2)
    return nullptr;
  auto* pool = new (std::nothrow) BlockPool;
  if (!pool) return nullptr;
  pool->block_size = block_size;
  pool->blocks_per_chunk = blocks_per_chunk;
  pool->guarded = block_size > 15 ? 1 : 0;
  pool->budget = pool->guarded ? std::min(0x500000 / block_size, 100000) : 0;
  if (preallocate && blocks_per_chunk > 0) {
    std::lock_guard<std::mutex> hold(pool->lock);
    if (!Grow(pool)) {
      delete pool;
      return nullptr;
    }
  }
  return pool;
}

void* BlockPool_Alloc(BlockPool* pool) {
  std::lock_guard<std::mutex> hold(pool->lock);
  if (!pool->head) {
    if (pool->chunks.empty() || !Grow(pool)) return nullptr;
  }
  void* block = pool->head;
  pool->head = NextOf(block);
  if (pool->guarded) {
    if (pool->head) SetPrev(pool->head, nullptr);
    SetGuards(pool, block, 0, 0);
  }
  int32_t slot = SlotOf(pool, block);
  MarkFree(pool, slot, IndexIn(pool, block, slot), false);
  --pool->chunk_free[slot];
  AddFree(pool, -1);
  PoolUnpoison(block, static_cast<size_t>(pool->block_size));
  return block;
}

int32_t BlockPool_Free(BlockPool* pool, void* first, int32_t n) {
  if (!first || n <= 0) return 0;
  std::lock_guard<std::mutex> hold(pool->lock);
  int32_t taken = 0;
  auto* block = static_cast<uint8_t*>(first);
  for (int32_t k = 0; k < n; ++k, block += pool->block_size) {
    int32_t slot = SlotOf(pool, block);
    if (slot < 0) continue;
    if ((block - pool->chunks[slot]) % pool->block_size != 0) continue;
    if (IsFree(pool, slot, IndexIn(pool, block, slot))) continue;  // freed twice
    PushBlock(pool, block, slot);
    ++taken;
  }
  AddFree(pool, taken);
  return taken;
}

int BlockPool_Compact(BlockPool* pool) {
  if (!pool->guarded || pool->free_count.load(std::memory_order_relaxed) <= pool->budget)
    return 0;
  std::lock_guard<std::mutex> hold(pool->lock);
  auto count = static_cast<int32_t>(pool->chunks.size());
  if (pool->cursor >= count) pool->cursor = 0;
  int32_t slot = pool->cursor;
  while (slot < count && !pool->chunks[slot]) ++slot;
  if (slot == count) {
    pool->cursor = count;  // the next call starts over at the first slot
    return 0;
  }
  pool->cursor = slot + 1;
  if (pool->chunk_free[slot] != pool->blocks_per_chunk) return 0;
  uint8_t* chunk = pool->chunks[slot];
  for (int32_t k = 0; k < pool->blocks_per_chunk; ++k)
    if (!GuardsPresent(pool, chunk + static_cast<size_t>(k) * pool->block_size)) return 0;
  for (int32_t k = 0; k < pool->blocks_per_chunk; ++k)
    Unlink(pool, chunk + static_cast<size_t>(k) * pool->block_size);
  auto at = std::lower_bound(pool->by_address.begin(), pool->by_address.end(),
                             std::make_pair(reinterpret_cast<uintptr_t>(chunk), slot));
  pool->by_address.erase(at);
  FreeChunk(pool, chunk);
  pool->chunks[slot] = nullptr;
  pool->chunk_free[slot] = 0;
  std::vector<uint64_t>().swap(pool->free_bits[slot]);
  AddFree(pool, -pool->blocks_per_chunk);
  return 1;
}

bool BlockPool_Contains(BlockPool* pool, const void* p) {
  std::lock_guard<std::mutex> hold(pool->lock);
  return SlotOf(pool, p) >= 0;
}

BlockPool* DestroyBlockPool(BlockPool* pool) {
  if (!pool) return nullptr;
  for (uint8_t* chunk : pool->chunks)
    if (chunk) FreeChunk(pool, chunk);
  delete pool;
  return nullptr;
}
