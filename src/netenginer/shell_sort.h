#pragma once
// Shell sorts that carry a value array along with the keys (indexes or pointers). Gaps n/2,
// n/4, ..., 1; within one pass an element only moves past a strictly greater key. The sort as
// a whole is not stable.
#include <cstdint>

// A signed 64-bit key split in two words: the unsigned low half first, then the signed high.
struct Int64KeyPair {
  uint32_t low;
  int32_t high;
};

// Sorts keys ascending as unsigned numbers; values[i] (an index or a pointer) moves with
// keys[i]. n below 2 does nothing.
void ShellSortIndex(uint32_t* keys, uint32_t* values, uint32_t n);
void ShellSortIndex(uint32_t* keys, uintptr_t* values, uint32_t n);
// Sorts keys ascending as signed 64-bit numbers (high halves signed, then low halves unsigned).
void ShellSortInt64Index(Int64KeyPair* keys, uint32_t* values, uint32_t n);
void ShellSortInt64Index(Int64KeyPair* keys, uintptr_t* values, uint32_t n);
