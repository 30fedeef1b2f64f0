/*
 * Checks the two index sorts: the keys end up in ascending order and each entry of the value array
 * moves with its key. The first sort takes unsigned 32-bit keys. The second takes 64-bit keys held
 * as an unsigned low half and a signed high half.
 */
#include "netenginer/shell_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

TEST(ShellSortIndex, SortsUnsignedKeysAndCarriesValues) {
  uint32_t keys[] = {3, 0xFFFFFFFF, 1};
  uint32_t values[] = {30, 99, 10};
  // 0xFFFFFFFF has to sort last, which holds only if keys compare unsigned; each value follows its
  // key, so 99 ends up third.
  ShellSortIndex(keys, values, 3);
  EXPECT_EQ(std::vector<uint32_t>(keys, keys + 3), (std::vector<uint32_t>{1, 3, 0xFFFFFFFF}));
  EXPECT_EQ(std::vector<uint32_t>(values, values + 3), (std::vector<uint32_t>{10, 30, 99}));

  uint32_t one[] = {5};
  uintptr_t one_value[] = {1};
  ShellSortIndex(one, one_value, 1);
  // A zero count with null arrays has to return without touching memory, and a single element
  // stays where it is.
  ShellSortIndex(nullptr, static_cast<uintptr_t*>(nullptr), 0);
  EXPECT_EQ(one[0], 5u);
}

TEST(ShellSortIndex, AgreesWithAReferenceSortOnRandomKeys) {
  std::mt19937 rng(7);
  for (uint32_t n : {2u, 3u, 17u, 100u, 1000u}) {
    std::vector<uint32_t> keys(n);
    // Keys are multiples of 0x05000000 up to 49 times that (0xF5000000), so many are equal and
    // many have the top bit set.
    for (auto& k : keys) k = rng() % 50 * 0x05000000u;  // many equal keys, high bit set
    std::vector<uintptr_t> values(n);
    // Each value starts as its key's original index, so after sorting values[k] points back to
    // where keys[k] came from.
    for (uint32_t k = 0; k < n; ++k) values[k] = k;
    std::vector<uint32_t> original = keys;
    ShellSortIndex(keys.data(), values.data(), n);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    std::vector<bool> seen(n);
    for (uint32_t k = 0; k < n; ++k) {
      ASSERT_EQ(original[values[k]], keys[k]);  // each value still sits with its own key
      seen[values[k]] = true;
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
  }
}

TEST(ShellSortInt64Index, ComparesAsSignedSixtyFourBitNumbers) {
  Int64KeyPair keys[] = {
      {0, 0},                 // 0
      {0xFFFFFFFF, -1},       // -1
      {0x80000000, 0},        // 2^31: the low half compares unsigned
      {5, 0},                 // 5
      {0, INT32_MIN},         // most negative
      {0xFFFFFFFF, INT32_MAX} // most positive
  };
  uintptr_t values[] = {0, 1, 2, 3, 4, 5};
  ShellSortInt64Index(keys, values, 6);
  // The order is high half INT32_MIN, then -1, 0, 5, then 2^31 (low 0x80000000 with high 0, above
  // 5 only if the low half is unsigned), then the largest.
  EXPECT_EQ(std::vector<uintptr_t>(values, values + 6), (std::vector<uintptr_t>{4, 1, 0, 3, 2, 5}));
}

}  // namespace
