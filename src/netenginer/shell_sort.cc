/*
 * Backs the four sort entry points with one templated Shell sort that moves the value array in
 * step with the keys. The entry points differ only in the greater-than test they pass in.
 */
#include "netenginer/shell_sort.h"

#include <utility>

namespace {

template <typename Key, typename Value, typename Greater>
void ShellSort(Key* keys, Value* values, uint32_t n, Greater greater) {
  if (n < 2) return;
  for (uint32_t gap = n / 2; gap > 0; gap /= 2) {
    for (uint32_t i = gap; i < n; ++i) {
      Key key = keys[i];
      Value value = values[i];
      uint32_t j = i;
      // j >= gap is tested before keys[j - gap] is read, so the unsigned index never wraps; an
      // equal key stops the shift.
      for (; j >= gap && greater(keys[j - gap], key); j -= gap) {
        keys[j] = keys[j - gap];
        values[j] = values[j - gap];
      }
      keys[j] = key;
      values[j] = value;
    }
  }
}

bool UnsignedGreater(uint32_t a, uint32_t b) { return a > b; }

bool Int64Greater(const Int64KeyPair& a, const Int64KeyPair& b) {
  // High halves compare signed, so -1 (high -1) sorts before 0 (high 0); the unsigned low halves
  // only break ties.
  return a.high != b.high ? a.high > b.high : a.low > b.low;
}

}  // namespace

void ShellSortIndex(uint32_t* keys, uint32_t* values, uint32_t n) {
  ShellSort(keys, values, n, UnsignedGreater);
}

void ShellSortIndex(uint32_t* keys, uintptr_t* values, uint32_t n) {
  ShellSort(keys, values, n, UnsignedGreater);
}

void ShellSortInt64Index(Int64KeyPair* keys, uint32_t* values, uint32_t n) {
  ShellSort(keys, values, n, Int64Greater);
}

void ShellSortInt64Index(Int64KeyPair* keys, uintptr_t* values, uint32_t n) {
  ShellSort(keys, values, n, Int64Greater);
}
