/*
 * Serves strings from seven block pools of 8, 16, ... 512-byte blocks, sending each request to the
 * smallest class that fits. A free first tries the class its current length names, then each other
 * class, moving on whenever BlockPool_Free does not return 1.
 */
#include "netenginer/string_pool.h"

#include <bit>
#include <cstring>
#include <new>

#include "netenginer/block_pool.h"
#include "netenginer/pool_poison.h"

namespace {

constexpr int32_t kPerChunkFactor[kStringClasses] = {64, 64, 64, 128, 1, 1, 1};

}  // namespace

int StringPool_ClassFor(size_t length) {
  if (length >= kStringPoolMaxBytes) return -1;
  // Lengths 0 to 7 land in class 0; length 100 gives 100 / 8 = 12, bit width 4, class 4 (128-byte
  // blocks) for 101 bytes.
  if (length < 8) return 0;
  // 1 + floor(log2(length / 8)), which is the bit width of length / 8.
  return static_cast<int>(std::bit_width(length / 8));
}

StringPool* CreateStringPool(int preallocate, int32_t base) {
  auto* pool = new (std::nothrow) StringPool;
  if (!pool) return nullptr;
  for (int c = 0; c < kStringClasses; ++c) {
    pool->classes[c] = CreateBlockPool(8 << c, preallocate, base * kPerChunkFactor[c]);
    if (!pool->classes[c]) return DestroyStringPool(pool);
  }
  return pool;
}

char* StringPool_Alloc(StringPool* pool, size_t n) {
  if (n == 0 || n > kStringPoolMaxBytes) return nullptr;
  // n bytes include the terminator, so n - 1 is the length; n = 8 gives length 7, class 0, an
  // exact 8-byte block.
  const int c = StringPool_ClassFor(n - 1);
  auto* s = static_cast<char*>(BlockPool_Alloc(pool->classes[c]));
  if (s) PoolPoison(s + n, (size_t{8} << c) - n);  // the slack is nobody's
  return s;
}

int32_t StringPool_Free(StringPool* pool, char* s) {
  if (!s) return 0;
  size_t length = std::strlen(s);
  int guess = StringPool_ClassFor(length);
  if (guess < 0) return static_cast<int32_t>(length);
  // The text's length names the class in the usual case; look there first.
  if (BlockPool_Free(pool->classes[guess], s, 1) == 1) return 0;
  for (int c = 0; c < kStringClasses; ++c)
    if (c != guess && BlockPool_Free(pool->classes[c], s, 1) == 1) return 0;
  return -1;
}

int StringPool_Compact(StringPool* pool) {
  int released = 0;
  for (BlockPool* c : pool->classes) released += BlockPool_Compact(c);
  return released;
}

StringPool* DestroyStringPool(StringPool* pool) {
  if (!pool) return nullptr;
  for (BlockPool*& c : pool->classes) c = DestroyBlockPool(c);
  delete pool;
  return nullptr;
}
