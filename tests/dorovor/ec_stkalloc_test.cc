/*
 * Exercises the stack allocator on a small byte area per test. The expected counts show how space
 * is charged: each block costs its length raised to a multiple of 4 plus a 4-byte header, blocks
 * sit one after another, and only the newest block may be released. StkWords holds a block for a
 * scope and gives it back when destroyed, in reverse order of creation.
 */
#include "dorovor/ec_stkalloc.h"

#include <gtest/gtest.h>

#include <vector>

namespace dorovor {
namespace {

TEST(EcStkAlloc, BlocksTakeRaisedLengthPlusHeader) {
  std::vector<uint8_t> area(64);
  StkContext ctx;
  stk_init(&ctx, area.data(), 64);
  void* a = nullptr;
  ASSERT_EQ(stk_take(&ctx, 1, &a), kStkOk);
  // 1 byte is raised to 4, plus the header: 8 in all.
  EXPECT_EQ(ctx.used, 8u);
  void* b = nullptr;
  ASSERT_EQ(stk_take(&ctx, 5, &b), kStkOk);
  // 5 bytes are raised to 8, plus the header: 12 more.
  EXPECT_EQ(ctx.used, 20u);
  // b starts right after a's full 8 bytes.
  EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), 8);

  // Only the most recent block may go; a refused release changes nothing.
  EXPECT_EQ(stk_release(&ctx, a), kStkNotTop);
  EXPECT_EQ(ctx.used, 20u);
  EXPECT_EQ(stk_release(&ctx, b), kStkOk);
  EXPECT_EQ(stk_release(&ctx, a), kStkOk);
  EXPECT_EQ(ctx.used, 0u);
}

TEST(EcStkAlloc, RefusesBadArgumentsAndFullArea) {
  std::vector<uint8_t> area(225500);
  StkContext ctx;
  stk_init(&ctx, area.data(), 225500);
  void* p = nullptr;
  EXPECT_EQ(stk_take(nullptr, 4, &p), kStkBadArgument);
  EXPECT_EQ(stk_take(&ctx, 4, nullptr), kStkBadArgument);
  EXPECT_EQ(stk_take(&ctx, 0, &p), kStkBadArgument);
  EXPECT_EQ(stk_release(&ctx, nullptr), kStkNullBlock);
  EXPECT_EQ(stk_release(nullptr, area.data() + 4), kStkBadArgument);

  // used + raised + 4 reaching the capacity is refused; one less fits.
  EXPECT_EQ(stk_take(&ctx, 225500 - 4, &p), kStkFull);
  EXPECT_EQ(stk_take(&ctx, 225500 - 8 + 1, &p), kStkFull);  // raised to 225496
  EXPECT_EQ(stk_take(&ctx, 1000000000, &p), kStkFull);
  EXPECT_EQ(ctx.used, 0u);
  // 225492 + 4 = 225496, which stays below the 225500 capacity.
  ASSERT_EQ(stk_take(&ctx, 225500 - 8, &p), kStkOk);
  EXPECT_EQ(ctx.used, 225496u);
  // Only 4 bytes are left, and even a one-byte block needs 8.
  EXPECT_EQ(stk_alloc(&ctx, 1), nullptr);
}

TEST(EcStkAlloc, ScopedWordsReleaseInReverseOrder) {
  std::vector<uint8_t> area(256);
  StkContext ctx;
  stk_init(&ctx, area.data(), 256);
  {
    StkWords a(&ctx, 3);
    StkWords b(&ctx, 5);
    ASSERT_TRUE(a && b);
    // 3 words take 12 + 4 bytes and 5 words take 20 + 4.
    EXPECT_EQ(ctx.used, 16u + 24u);
    StkWords too_big(&ctx, 100);
    // 100 words need 404 bytes, more than the 216 left.
    EXPECT_FALSE(too_big);
  }
  EXPECT_EQ(ctx.used, 0u);
}

}  // namespace
}  // namespace dorovor
