#pragma once
// String pool: seven block pools (classes 0 to 6) for strings of 8, 16, 32, 64, 128, 256 and
// 512 bytes. A string goes back to the class it was handed out from, found by its address, so
// a block whose text was later shortened (renamed in place, or cut behind an inner NUL) can
// never land in a smaller class. Safe to use from several threads (each class has its lock).
#include <cstddef>
#include <cstdint>

struct BlockPool;

constexpr int kStringClasses = 7;
constexpr size_t kStringPoolMaxBytes = 512;

struct StringPool {
  BlockPool* classes[kStringClasses] = {};
};

// Class i gets base x {64, 64, 64, 128, 1, 1, 1}[i] blocks per chunk. Null when memory runs out.
StringPool* CreateStringPool(int preallocate, int32_t base);

// A block of at least n bytes (the smallest class that holds them), or null when n is 0, more
// than 512, or memory runs out.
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
