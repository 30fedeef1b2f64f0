#include "netenginer/string_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netenginer/block_pool.h"
#include "netenginer/node_pool.h"
#include "netenginer/pool_poison.h"

namespace {

int ClassOf(StringPool* pool, const void* p) {
  for (int c = 0; c < kStringClasses; ++c)
    if (BlockPool_Contains(pool->classes[c], p)) return c;
  return -1;
}

class StringPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(pool_ = CreateStringPool(1, 4), nullptr); }
  void TearDown() override { DestroyStringPool(pool_); }
  int32_t FreeCount(int c) const { return pool_->classes[c]->free_count.load(); }
  StringPool* pool_ = nullptr;
};

TEST_F(StringPoolTest, RequestsLandInTheSmallestClassThatHoldsThem) {
  const struct {
    size_t n;
    int cls;  // -1: refused
  } cases[] = {{0, -1}, {1, 0},  {8, 0},  {9, 1},   {16, 1},  {17, 2},  {32, 2},  {33, 3},
               {64, 3}, {65, 4}, {128, 4}, {129, 5}, {256, 5}, {257, 6}, {512, 6}, {513, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    char* s = StringPool_Alloc(pool_, c.n);
    if (c.cls < 0) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ClassOf(pool_, s), c.cls);
    std::memset(s, 'x', c.n - 1);
    s[c.n - 1] = '\0';
    EXPECT_EQ(StringPool_Free(pool_, s), 0);
  }
}

TEST_F(StringPoolTest, FreedStringReturnsToItsOwnClass) {
  // An eight-character text in a 9-byte request: class 1 both ways.
  char* s = StringPool_Alloc(pool_, 9);
  std::strcpy(s, "abcdefgh");
  int32_t before = FreeCount(1);
  EXPECT_EQ(StringPool_Free(pool_, s), 0);
  EXPECT_EQ(FreeCount(1), before + 1);

  // A name with room for 64 characters renamed in place to a short one, and an archive name
  // cut behind an inner NUL: the text now picks a smaller class than the block came from.
  char* renamed = StringPool_Alloc(pool_, 65);
  std::strcpy(renamed, "ab");
  char* cut = StringPool_Alloc(pool_, 40);
  std::memcpy(cut, "picture.jpg\0?<17", 17);
  int32_t free0 = FreeCount(0), free3 = FreeCount(3), free4 = FreeCount(4);
  EXPECT_EQ(StringPool_Free(pool_, renamed), 0);
  EXPECT_EQ(StringPool_Free(pool_, cut), 0);
  EXPECT_EQ(FreeCount(0), free0);
  EXPECT_EQ(FreeCount(4), free4 + 1);
  EXPECT_EQ(FreeCount(3), free3 + 1);
  // Handing the blocks out again gives each a block of its full size.
  char* again = StringPool_Alloc(pool_, 128);
  EXPECT_EQ(again, renamed);
  std::memset(again, 'y', 127);
  again[127] = '\0';
  StringPool_Free(pool_, again);
  // Class 0 is only touched by its own blocks: all its free blocks lie in class 0's chunks.
  for (void* b = pool_->classes[0]->head; b;) {
    ASSERT_TRUE(BlockPool_Contains(pool_->classes[0], b));
    PoolUnpoison(b, sizeof(void*));  // a free block is poisoned in the sanitizer build
    void* next = *static_cast<void**>(b);
    PoolPoison(b, sizeof(void*));
    b = next;
  }
}

TEST_F(StringPoolTest, StringsNotFromThePoolAreLeftAlone) {
  std::string long_text(600, 'z');
  EXPECT_EQ(StringPool_Free(pool_, long_text.data()), 600);
  char foreign[16] = "outside";
  int32_t free0 = FreeCount(0);
  EXPECT_EQ(StringPool_Free(pool_, foreign), -1);
  EXPECT_EQ(FreeCount(0), free0);
  EXPECT_EQ(StringPool_Free(pool_, nullptr), 0);
}

// A write past the bytes asked for, or into a block already given back, stays inside the
// pool's chunk; the sanitizer build reports it all the same.
TEST(PoolPoisoningDeathTest, AnOverflowInsideAChunkIsReported) {
  if (!kPoolPoisoning) GTEST_SKIP() << "pool memory is poisoned only under AddressSanitizer";
  StringPool* pool = CreateStringPool(1, 4);
  ASSERT_NE(pool, nullptr);
  char* name = StringPool_Alloc(pool, 10);  // a block of 16 bytes
  std::strcpy(name, "holiday");
  volatile char* past = name;
  EXPECT_DEATH(past[12] = 'x', "AddressSanitizer");
  char* freed = StringPool_Alloc(pool, 40);
  std::strcpy(freed, "given back");
  ASSERT_EQ(StringPool_Free(pool, freed), 0);
  volatile char* stale = freed;
  EXPECT_DEATH(stale[20] = 'x', "AddressSanitizer: use-after-poison");
  StringPool_Free(pool, name);
  DestroyStringPool(pool);
}

TEST(NodePool, FreeingANodeFreesItsName) {
  ASSERT_EQ(NodePool_Init(), 1);
  ASSERT_EQ(NodePool_Init(), 1);  // a second call keeps the pools
  void* node = NodePool_AllocNode();
  ASSERT_NE(node, nullptr);
  char* name = NodePool_AllocString(20);
  ASSERT_NE(name, nullptr);
  std::strcpy(name, "holiday");
  std::memcpy(static_cast<uint8_t*>(node) + kNodePoolNameOffset, &name, sizeof name);
  BlockPool* names = g_string_pool->classes[2];
  int32_t names_free = names->free_count.load();
  int32_t nodes_free = g_node_pool->free_count.load();
  EXPECT_EQ(NodePool_FreeNode(node), 0);
  EXPECT_EQ(names->free_count.load(), names_free + 1);
  EXPECT_EQ(g_node_pool->free_count.load(), nodes_free + 1);
  EXPECT_EQ(NodePool_FreeNode(nullptr), 0);
  EXPECT_EQ(NodePool_FreeString(nullptr), nullptr);
  EXPECT_EQ(NodePool_Compact(), 0);
  NodePool_Exit();
  EXPECT_EQ(g_node_pool, nullptr);
  EXPECT_EQ(g_string_pool, nullptr);
  EXPECT_EQ(NodePool_AllocNode(), nullptr);
}

}  // namespace
