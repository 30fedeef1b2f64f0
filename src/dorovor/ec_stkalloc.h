// Work-area allocator of the elliptic-curve arithmetic: a stack of blocks inside caller memory.
// Every temporary number of the arithmetic comes from here, so a block operation touches no heap.
// A context is owned by one thread at a time (whoever holds the cipher's lock, or a test).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dorovor {

// {bytes used, capacity in bytes, start of the area}.
struct StkContext {
  uint32_t used = 0;
  uint32_t capacity = 0;
  uint8_t* start = nullptr;
};

// Allocator result codes.
inline constexpr int kStkOk = 0;
inline constexpr int kStkBadArgument = 2;
inline constexpr int kStkFull = 3;
inline constexpr int kStkNotTop = 8;
inline constexpr int kStkNullBlock = 10;

void stk_init(StkContext* ctx, void* area, uint32_t capacity);
void stk_reset(StkContext* ctx);

// Carves `bytes`, rounded up to whole 4-byte words, off the top of the stack, behind a word that
// records its length. Codes: 0 done, 2 bad arguments (no context, no out pointer, 0 bytes),
// 3 no room left before the capacity.
int stk_take(StkContext* ctx, size_t bytes, void** out);
// Releases the most recent block: 0; 10 for a null block; 8 when it is not the top; 2 for no context.
int stk_release(StkContext* ctx, void* block);

// Wrappers: null on failure; stk_free skips a null block.
void* stk_alloc(StkContext* ctx, size_t bytes);
uint32_t* stk_alloc_words(StkContext* ctx, size_t words);
void* stk_alloc_spare(StkContext* ctx, size_t bytes);  // 8 spare bytes beyond `bytes`
void stk_free(StkContext* ctx, void* block);

// Words taken for one scope and released when it ends; scopes nest, so release order is LIFO.
class StkWords {
 public:
  StkWords(StkContext* ctx, size_t words) : ctx_(ctx), p_(stk_alloc_words(ctx, words)) {}
  ~StkWords() { stk_free(ctx_, p_); }
  StkWords(const StkWords&) = delete;
  StkWords& operator=(const StkWords&) = delete;

  uint32_t* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  StkContext* ctx_;
  uint32_t* p_;
};

}  // namespace dorovor
