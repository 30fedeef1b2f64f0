/*
 * A stack allocator over one caller-given area. Each block sits behind a 4-byte word holding its
 * rounded length. Blocks are taken from the top and only the top block can be released, so
 * allocations must be freed in reverse order.
 */
#include "dorovor/ec_stkalloc.h"

#include <cstring>

namespace dorovor {

void stk_init(StkContext* ctx, void* area, uint32_t capacity) {
  ctx->used = 0;
  ctx->capacity = capacity;
  ctx->start = static_cast<uint8_t*>(area);
}

void stk_reset(StkContext* ctx) { ctx->used = 0; }

int stk_take(StkContext* ctx, size_t bytes, void** out) {
  if (ctx == nullptr || out == nullptr || bytes == 0) return kStkBadArgument;
  if (bytes > ctx->capacity) return kStkFull;
  // Rounds up to a multiple of 4: a request for 5 bytes becomes 8, and `used` then grows by 12,
  // counting the length word.
  const uint64_t raised = (static_cast<uint64_t>(bytes) + 3) & ~uint64_t{3};
  if (ctx->used + raised + 4 >= ctx->capacity) return kStkFull;
  uint8_t* head = ctx->start + ctx->used;
  const uint32_t len = static_cast<uint32_t>(raised);
  std::memcpy(head, &len, 4);
  ctx->used += len + 4;
  *out = head + 4;
  return kStkOk;
}

int stk_release(StkContext* ctx, void* block) {
  if (block == nullptr) return kStkNullBlock;
  if (ctx == nullptr) return kStkBadArgument;
  auto* b = static_cast<uint8_t*>(block);
  if (b < ctx->start + 4 || b > ctx->start + ctx->used) return kStkNotTop;
  uint32_t len;
  std::memcpy(&len, b - 4, 4);
  const size_t offset = static_cast<size_t>(b - ctx->start);
  // The block is the top one only when its end (offset plus stored length) equals `used`. Example:
  // the first 5-byte block sits at offset 4 with length 8 and ends at 12.
  if (offset + len != ctx->used) return kStkNotTop;
  ctx->used -= len + 4;
  return kStkOk;
}

void* stk_alloc(StkContext* ctx, size_t bytes) {
  void* p = nullptr;
  return stk_take(ctx, bytes, &p) == kStkOk ? p : nullptr;
}

uint32_t* stk_alloc_words(StkContext* ctx, size_t words) {
  return static_cast<uint32_t*>(stk_alloc(ctx, words * 4));
}

void* stk_alloc_spare(StkContext* ctx, size_t bytes) { return stk_alloc(ctx, bytes + 8); }

void stk_free(StkContext* ctx, void* block) {
  // The release code is dropped, so freeing a block that is not on top leaves the stack as it was.
  if (block != nullptr) stk_release(ctx, block);
}

}  // namespace dorovor
