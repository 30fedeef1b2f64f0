#include "netenginer/block_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "netenginer/pool_poison.h"

namespace {

// Walks the free list from the head and checks its links: every block lies in a live chunk,
// each back link names the block before it, and the walk visits exactly free_count blocks.
// A free block's link word; free blocks are poisoned in the sanitizer build.
void* Link(void* block, int word) {
  void** at = static_cast<void**>(block) + word;
  PoolUnpoison(at, sizeof *at);
  void* v = *at;
  PoolPoison(at, sizeof *at);
  return v;
}

std::set<void*> FreeList(BlockPool* pool) {
  std::set<void*> seen;
  void* prev = nullptr;
  for (void* b = pool->head; b; b = Link(b, 0)) {
    EXPECT_TRUE(BlockPool_Contains(pool, b));
    if (pool->guarded) {
      EXPECT_EQ(Link(b, 1), prev);
    }
    if (!seen.insert(b).second) {
      ADD_FAILURE() << "cycle in free list";
      break;
    }
    prev = b;
  }
  EXPECT_EQ(static_cast<int32_t>(seen.size()), pool->free_count.load());
  return seen;
}

int LiveChunks(const BlockPool* pool) {
  int n = 0;
  for (auto* c : pool->chunks) n += c != nullptr;
  return n;
}

// 1 MiB blocks, two per chunk: a compaction budget of 5 free blocks.
class CompactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = CreateBlockPool(0x100000, 1, 2);
    ASSERT_NE(pool_, nullptr);
    ASSERT_EQ(pool_->budget, 5);
    for (int k = 0; k < 10; ++k) {
      b_[k] = BlockPool_Alloc(pool_);
      ASSERT_NE(b_[k], nullptr);
      std::memset(b_[k], 0xA5, 64);  // user data over the bookkeeping words
    }
    ASSERT_EQ(pool_->chunks.size(), 5u);
  }
  void TearDown() override { DestroyBlockPool(pool_); }
  void Free(std::initializer_list<int> which) {
    for (int k : which) ASSERT_EQ(BlockPool_Free(pool_, b_[k], 1), 1);
  }
  // Blocks 2c and 2c+1 share chunk c.
  BlockPool* pool_ = nullptr;
  void* b_[10] = {};
};

TEST_F(CompactionTest, TriesOnlyAboveBudgetAndSkipsChunksInUse) {
  Free({3, 4, 5, 8, 9});  // chunks 2 and 4 wholly free, 5 free blocks: at the budget
  EXPECT_EQ(BlockPool_Compact(pool_), 0);
  EXPECT_EQ(LiveChunks(pool_), 5);

  Free({0});  // 6 free: compaction tries, starting at chunk 0
  std::set<void*> before = FreeList(pool_);
  EXPECT_EQ(BlockPool_Compact(pool_), 0);  // chunk 0: block 1 in use
  EXPECT_EQ(FreeList(pool_), before);
  EXPECT_EQ(BlockPool_Compact(pool_), 0);  // chunk 1: block 2 in use
  EXPECT_EQ(BlockPool_Compact(pool_), 1);  // chunk 2 released
  EXPECT_EQ(pool_->chunks[2], nullptr);
  EXPECT_EQ(FreeList(pool_), (std::set<void*>{b_[0], b_[3], b_[8], b_[9]}));
  EXPECT_EQ(BlockPool_Compact(pool_), 0);  // 4 free: below the budget again

  Free({6, 7});  // 6 free; cursor is at chunk 3, which is now free too
  EXPECT_EQ(BlockPool_Compact(pool_), 1);
  EXPECT_EQ(pool_->chunks[3], nullptr);
  EXPECT_EQ(FreeList(pool_), (std::set<void*>{b_[0], b_[3], b_[8], b_[9]}));
}

TEST_F(CompactionTest, ReleasingTheChunkOfTheHeadLeavesAValidList) {
  Free({4, 5, 6, 7, 2, 3});  // block 3, in chunk 1, is the head
  ASSERT_EQ(pool_->head, b_[3]);
  EXPECT_EQ(BlockPool_Compact(pool_), 0);  // chunk 0 in use
  EXPECT_EQ(BlockPool_Compact(pool_), 1);  // chunk 1 with the head
  EXPECT_EQ(FreeList(pool_), (std::set<void*>{b_[4], b_[5], b_[6], b_[7]}));
  // The remaining free blocks are handed out again, then the pool grows into a new slot.
  std::set<void*> again;
  for (int k = 0; k < 4; ++k) again.insert(BlockPool_Alloc(pool_));
  EXPECT_EQ(again, (std::set<void*>{b_[4], b_[5], b_[6], b_[7]}));
  EXPECT_EQ(pool_->head, nullptr);
  EXPECT_NE(BlockPool_Alloc(pool_), nullptr);
  EXPECT_EQ(pool_->chunks.size(), 6u);
}

TEST_F(CompactionTest, AllocatedBlockHoldingGuardWordsIsNotMistakenForFree) {
  uint32_t guards[2] = {kBlockGuard1, kBlockGuard2};
  std::memcpy(static_cast<uint8_t*>(b_[1]) + 2 * sizeof(void*), guards, sizeof guards);
  Free({0, 4, 5, 6, 7, 8});
  EXPECT_EQ(BlockPool_Compact(pool_), 0);  // chunk 0 still has block 1 in use
  EXPECT_NE(pool_->chunks[0], nullptr);
}

// One 5 MiB block per chunk: the budget is one free block, so every second free block makes
// compaction try. The cursor passes released slots and starts over after the last one.
TEST(BlockPool, BlocksOfMoreThanFifteenBytesAreGuardedAndGetABudget) {
  const struct {
    int32_t size;
    int32_t guarded, budget;
  } cases[] = {{8, 0, 0}, {16, 1, 100000}, {0x100000, 1, 5}};  // sizes go in steps of 8
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    BlockPool* pool = CreateBlockPool(c.size, 0, 2);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->guarded, c.guarded);
    EXPECT_EQ(pool->budget, c.budget);
    DestroyBlockPool(pool);
  }
}

TEST(BlockPool, CompactionCursorWrapsAroundPastReleasedSlots) {
  BlockPool* pool = CreateBlockPool(0x500000, 1, 1);
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(pool->budget, 1);
  void* b[4];
  for (auto& p : b) ASSERT_NE(p = BlockPool_Alloc(pool), nullptr);
  BlockPool_Free(pool, b[2], 1);
  BlockPool_Free(pool, b[3], 1);
  EXPECT_EQ(BlockPool_Compact(pool), 0);  // slot 0 in use
  EXPECT_EQ(BlockPool_Compact(pool), 0);  // slot 1 in use
  EXPECT_EQ(BlockPool_Compact(pool), 1);  // slot 2
  BlockPool_Free(pool, b[0], 1);
  EXPECT_EQ(BlockPool_Compact(pool), 1);  // slot 3, the last one
  BlockPool_Free(pool, b[1], 1);
  EXPECT_EQ(BlockPool_Compact(pool), 1);  // starts over at slot 0
  EXPECT_EQ(BlockPool_Compact(pool), 0);  // one free block left: within the budget
  EXPECT_EQ(LiveChunks(pool), 1);
  EXPECT_EQ(FreeList(pool), (std::set<void*>{b[1]}));
  EXPECT_EQ(BlockPool_Alloc(pool), b[1]);
  EXPECT_NE(BlockPool_Alloc(pool), nullptr);  // grows into a fifth slot
  EXPECT_EQ(pool->chunks.size(), 5u);
  DestroyBlockPool(pool);
}

TEST(BlockPool, GrowsOneChunkAtATimeAndHandsOutDistinctBlocks) {
  BlockPool* pool = CreateBlockPool(48, 1, 3);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->free_count.load(), 3);
  std::set<void*> blocks;
  for (int k = 0; k < 10; ++k) {
    void* b = BlockPool_Alloc(pool);
    ASSERT_NE(b, nullptr);
    std::memset(b, k, 48);
    blocks.insert(b);
  }
  EXPECT_EQ(blocks.size(), 10u);
  EXPECT_EQ(pool->chunks.size(), 4u);
  EXPECT_EQ(pool->free_count.load(), 2);
  // A run of consecutive blocks goes back in one call; the last one becomes the head.
  void* chunk_start = pool->chunks[0];
  EXPECT_EQ(BlockPool_Free(pool, chunk_start, 3), 3);
  EXPECT_EQ(pool->head, static_cast<uint8_t*>(chunk_start) + 96);
  DestroyBlockPool(pool);
}

TEST(BlockPool, RefusesBlocksItDidNotHandOut) {
  BlockPool* pool = CreateBlockPool(32, 1, 4);
  ASSERT_NE(pool, nullptr);
  alignas(16) uint8_t foreign[64];
  void* mine = BlockPool_Alloc(pool);
  EXPECT_EQ(BlockPool_Free(pool, foreign, 1), 0);
  EXPECT_EQ(BlockPool_Free(pool, static_cast<uint8_t*>(mine) + 8, 1), 0);  // not on a boundary
  EXPECT_EQ(BlockPool_Free(pool, nullptr, 1), 0);
  EXPECT_EQ(BlockPool_Free(pool, mine, 0), 0);
  EXPECT_EQ(pool->free_count.load(), 3);
  EXPECT_EQ(FreeList(pool).count(foreign), 0u);
  DestroyBlockPool(pool);
}

// A block given back twice would be handed out twice; the 16-byte class has no room for guard
// words on a 64-bit build, so only the free bit can tell.
TEST(BlockPool, ASecondFreeOfTheSameBlockIsRefused) {
  for (int32_t size : {8, 16, 48}) {
    SCOPED_TRACE(size);
    BlockPool* pool = CreateBlockPool(size, 1, 4);
    ASSERT_NE(pool, nullptr);
    void* a = BlockPool_Alloc(pool);
    void* b = BlockPool_Alloc(pool);
    EXPECT_EQ(BlockPool_Free(pool, a, 1), 1);
    EXPECT_EQ(BlockPool_Free(pool, a, 1), 0);
    EXPECT_EQ(pool->free_count.load(), 3);
    EXPECT_EQ(FreeList(pool).size(), 3u);
    std::set<void*> out{b};
    for (int k = 0; k < 3; ++k) out.insert(BlockPool_Alloc(pool));
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(out.count(a), 1u);
    DestroyBlockPool(pool);
  }
}

TEST(BlockPool, PoolWithoutFirstChunkNeverGrows) {
  BlockPool* pool = CreateBlockPool(64, 0, 16);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(BlockPool_Alloc(pool), nullptr);
  DestroyBlockPool(pool);
  EXPECT_EQ(CreateBlockPool(4, 1, 16), nullptr);  // too small for the free-list link
}

TEST(BlockPool, UnguardedClassNeverReleasesChunks) {
  BlockPool* pool = CreateBlockPool(8, 1, 4);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->guarded, 0);
  EXPECT_EQ(pool->budget, 0);
  void* b[8];
  for (auto& p : b) p = BlockPool_Alloc(pool);
  for (auto& p : b) BlockPool_Free(pool, p, 1);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(BlockPool_Compact(pool), 0);
  EXPECT_EQ(LiveChunks(pool), 2);
  EXPECT_EQ(FreeList(pool).size(), 8u);
  DestroyBlockPool(pool);
}

// Several threads share one pool while another compacts: no block is ever handed out twice.
TEST(BlockPool, SharedBetweenThreads) {
  BlockPool* pool = CreateBlockPool(64, 1, 16);
  ASSERT_NE(pool, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> collisions{0};
  auto worker = [&](uint8_t id) {
    std::vector<uint8_t*> held;
    for (int round = 0; round < 3000; ++round) {
      auto* b = static_cast<uint8_t*>(BlockPool_Alloc(pool));
      if (!b) continue;
      std::memset(b, id, 64);
      held.push_back(b);
      if (held.size() > 40 || round % 7 == 0) {
        for (uint8_t* h : held) {
          for (int k = 0; k < 64; ++k)
            if (h[k] != id) collisions.fetch_add(1);
          BlockPool_Free(pool, h, 1);
        }
        held.clear();
      }
    }
    for (uint8_t* h : held) BlockPool_Free(pool, h, 1);
  };
  std::thread compactor([&] {
    while (!stop.load()) BlockPool_Compact(pool);
  });
  std::vector<std::thread> workers;
  for (uint8_t id = 1; id <= 4; ++id) workers.emplace_back(worker, id);
  for (auto& t : workers) t.join();
  stop = true;
  compactor.join();
  EXPECT_EQ(collisions.load(), 0);
  FreeList(pool);
  DestroyBlockPool(pool);
}

}  // namespace
