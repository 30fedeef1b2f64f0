#pragma once
// Strings from seven block pools, one per size class (8 bytes doubling up to 512). A freed
// string is matched to its class by where it lies, not by its current length, so a text that
// was shortened in place (a rename, a cut at an inner NUL) still goes home to the class it came
// from. Any thread may use it: every class has its own lock.
#include <cstddef>
#include <cstdint>

struct BlockPool;

constexpr int kStringClasses = 7;
constexpr size_t kStringPoolMaxBytes = 512;

struct StringPool {
  BlockPool* classes[kStringClasses] = {};
};

// Chunks of class i hold `base` times {64, 64, 64, 128, 1, 1, 1}[i] blocks. Null without memory.
StringPool* CreateStringPool(int preallocate, int32_t base);

// A block of at least n bytes (the smallest class that holds them), or null when n is 0, more
// than 512, or memory runs out. Only the n bytes asked for are the caller's: in the
// AddressSanitizer build the rest of the block is poisoned.
char* StringPool_Alloc(StringPool* pool, size_t n);

// 0 when the string went back to its class; its length (nothing freed) when it holds 512
// characters or more; -1 (nothing freed) when it is not a block of this pool. Null is ignored.
int32_t StringPool_Free(StringPool* pool, char* s);

// Chunks released: one compaction step per class, summed.
int StringPool_Compact(StringPool* pool);

// Destroys the seven block pools and the table; returns null.
StringPool* DestroyStringPool(StringPool* pool);

// The class that a string of `length` characters and its terminator lands in, or -1 for 512
// characters or more.
int StringPool_ClassFor(size_t length);
