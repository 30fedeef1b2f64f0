/*
 * Checks the page transform against fixed vectors and on a whole page. Encode writes into a
 * separate output buffer, while decode works in place on that same buffer, so a round trip must
 * restore the plain bytes exactly.
 */
#include "platform/sqlite/snap_page_transform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace platform_sqlite {
namespace {

TEST(SnapPageTransform, KnownVectors) {
  struct Case {
    std::vector<uint8_t> plain;
    std::vector<uint8_t> stored;
  };
  // The transform works on 4-byte words, so every vector here is a multiple of four bytes long.
  const Case cases[] = {
      {{0x78, 0x56, 0x34, 0x12}, {0x7E, 0x98, 0xBA, 0xDC}},
      {{0, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {{0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
      // Little-endian words: the top nibble of the last byte wraps to the bottom of the first.
      {{0x00, 0x00, 0x00, 0xA0}, {0xF5, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.plain.size());
    SnapPageEncode(c.plain.data(), out.data(), out.size());
    EXPECT_EQ(out, c.stored);
    SnapPageDecode(out.data(), out.size());
    EXPECT_EQ(out, c.plain);
  }
}

TEST(SnapPageTransform, WholePageRoundTripsAndZeroPageStoresAsFF) {
  // The stored buffer is reused for both encodes below, since encode overwrites all kSnapPageSize
  // bytes.
  std::vector<uint8_t> zero(kSnapPageSize, 0), stored(kSnapPageSize);
  SnapPageEncode(zero.data(), stored.data(), stored.size());
  EXPECT_EQ(stored, std::vector<uint8_t>(kSnapPageSize, 0xFF));

  // A fixed seed gives the same page on every run. The inequality check only shows the encoding
  // changed the bytes; the equality after decode shows nothing was lost.
  std::mt19937 rng(7);
  std::vector<uint8_t> page(kSnapPageSize);
  for (auto& b : page) b = static_cast<uint8_t>(rng());
  SnapPageEncode(page.data(), stored.data(), stored.size());
  EXPECT_NE(stored, page);
  SnapPageDecode(stored.data(), stored.size());
  EXPECT_EQ(stored, page);
}

}  // namespace
}  // namespace platform_sqlite
