/*
 * Checks three numeric helpers: joining a signed high half with an unsigned low half into one
 * 64-bit value, turning FILETIME ticks into Unix seconds, and swapping the two nibbles of each
 * byte in a range.
 */
#include "netenginer/conversions.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Conversions, MakeInt64JoinsSignedHighAndUnsignedLow) {
  EXPECT_EQ(MakeInt64(0, 0xFFFFFFFF), 0xFFFFFFFFll);
  EXPECT_EQ(MakeInt64(1, 2), (1ll << 32) + 2);
  EXPECT_EQ(MakeInt64(-1, 5), -(1ll << 32) + 5);
  EXPECT_EQ(MakeInt64(-1, 0xFFFFFFFF), -1);
}

TEST(Conversions, FileTimeToUnixCountsFrom1970) {
  const struct {
    uint64_t ticks;
    int64_t seconds;
  } cases[] = {
      {116444736000000000ull, 0},
      {116444736010000000ull, 1},
      {116444736019999999ull, 1},
      {116444735990000000ull, -1},
      {116444735995000000ull, 0},  // signed division rounds toward zero
      {0, -11644473600},
      {116444736000000000ull + 1700000000ull * 10000000ull, 1700000000},
  };
  for (const auto& c : cases) {
    FILETIME t{static_cast<uint32_t>(c.ticks), static_cast<uint32_t>(c.ticks >> 32)};
    EXPECT_EQ(FileTimeToUnix(&t), c.seconds) << c.ticks;
  }
}

TEST(Conversions, NibbleSwapSwapsHalvesAndUndoesItself) {
  uint8_t b[] = {0x12, 0xF0, 0x7E};
  NibbleSwap(b, 2);
  EXPECT_EQ(b[0], 0x21);
  EXPECT_EQ(b[1], 0x0F);
  EXPECT_EQ(b[2], 0x7E);
  NibbleSwap(b, 2);
  EXPECT_EQ(b[0], 0x12);
  EXPECT_EQ(b[1], 0xF0);
  // A count of zero or below leaves every byte as it was.
  NibbleSwap(b, 0);
  NibbleSwap(b, -3);
  EXPECT_EQ(b[0], 0x12);
}

}  // namespace
