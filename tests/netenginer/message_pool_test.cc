#include "netenginer/message_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netenginer/buffer_pool.h"
#include "netenginer/net_log.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "netenginer/pool_wait.h"

namespace {

uint32_t LiveBlocks(RamHandle h) {
  RamStats s{};
  Ram_GetStats(h, &s);
  return s.live_blocks;
}

MsgParam P(void* p) { return reinterpret_cast<MsgParam>(p); }

// Counts the sleeps between tries; on the sleep numbered `free_at` it frees `victim`, as
// another thread would.
struct SleepScript {
  static inline int sleeps = 0;
  static inline int free_at = -1;
  static inline void* victim = nullptr;
  static void Sleep(int ms) {
    EXPECT_EQ(ms, 20);
    if (++sleeps == free_at) qorMessageImpl::instance()->free(victim);
  }
};

class MessagePool : public testing::Test {
 protected:
  void SetUp() override {
    pool_wait::SetSleeper(SleepScript::Sleep);
    SleepScript::sleeps = 0;
    SleepScript::free_at = -1;
  }
  void TearDown() override {
    for (void* p : held_) pool_->free(p);
    EXPECT_EQ(Ram_CheckHeap(pool_->heap()), nullptr);
  }
  // Fills the pool until not even a 16-byte request fits.
  void Fill() {
    for (size_t size : {40000u, 1000u, 16u}) {
      while (void* p = pool_->alloc(nullptr, size)) held_.push_back(p);
    }
    SleepScript::sleeps = 0;
  }

  qorMessageImpl* pool_ = qorMessageImpl::instance();
  std::vector<void*> held_;
};

TEST_F(MessagePool, BlocksCarryCopiesAndHoldersGiveThemBack) {
  uint32_t base = LiveBlocks(pool_->heap());
  const char text[] = "engine report";
  char* a = static_cast<char*>(pool_->alloc(text, sizeof text));
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, text);
  void* b = pool_->alloc(nullptr, 64);
  EXPECT_EQ(LiveBlocks(pool_->heap()), base + 2);
  // The second parameter is a number: even one that equals a live block's address is not
  // freed.
  { qorMessage both(P(a), P(b)); }
  EXPECT_EQ(LiveBlocks(pool_->heap()), base + 1);
  pool_->free(b);
  EXPECT_EQ(LiveBlocks(pool_->heap()), base);

  void* c = pool_->alloc(text, 5);
  { qorMessage first_only(P(c), 0); }
  EXPECT_EQ(LiveBlocks(pool_->heap()), base);
  void* d = pool_->alloc(text, 5);
  { qorMessage with_count(P(d), 17); }
  EXPECT_EQ(LiveBlocks(pool_->heap()), base);
  EXPECT_EQ(pool_->alloc(text, 0), nullptr);
  EXPECT_EQ(SleepScript::sleeps, 0);
}

TEST_F(MessagePool, ExhaustedPoolWaitsOnlyForSmallRequests) {
  Fill();
  EXPECT_EQ(pool_->alloc(nullptr, 32769), nullptr);
  EXPECT_EQ(SleepScript::sleeps, 0);

  EXPECT_EQ(pool_->alloc(nullptr, 32768), nullptr);
  EXPECT_EQ(SleepScript::sleeps, 50);

  SleepScript::sleeps = 0;
  EXPECT_EQ(pool_->alloc(nullptr, 100), nullptr);
  EXPECT_EQ(SleepScript::sleeps, 50);

  // Someone frees a big block during the third sleep: the request is served then.
  SleepScript::sleeps = 0;
  SleepScript::free_at = 3;
  SleepScript::victim = held_.front();
  held_.erase(held_.begin());
  void* p = pool_->alloc(nullptr, 100);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(SleepScript::sleeps, 3);
  held_.push_back(p);
}

TEST_F(MessagePool, ThreadsAllocateAndOthersFree) {
  pool_wait::SetSleeper(nullptr);
  uint32_t base = LiveBlocks(pool_->heap());
  std::mutex m;
  std::vector<void*> handed;
  std::atomic<int> done{0};
  auto producer = [&](int seed) {
    for (int i = 0; i < 2000; ++i) {
      size_t len = 1 + static_cast<size_t>((seed * 7919 + i * 104729) % 3000);
      std::vector<uint8_t> src(len, static_cast<uint8_t>(i));
      // At most 100 blocks in flight, so the pool never runs dry and nobody waits.
      while (true) {
        {
          std::lock_guard<std::mutex> g(m);
          if (handed.size() < 100) break;
        }
        std::this_thread::yield();
      }
      void* p = pool_->alloc(src.data(), len);
      if (!p) {
        ADD_FAILURE() << "pool exhausted";
        break;
      }
      EXPECT_EQ(std::memcmp(p, src.data(), len), 0);
      std::lock_guard<std::mutex> g(m);
      handed.push_back(p);
    }
    done++;
  };
  auto consumer = [&] {
    while (true) {
      void* p = nullptr;
      {
        std::lock_guard<std::mutex> g(m);
        if (!handed.empty()) {
          p = handed.back();
          handed.pop_back();
        } else if (done == 3) {
          return;
        }
      }
      if (p) qorMessage release(P(p), 0);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back(producer, i + 1);
  threads.emplace_back(consumer);
  threads.emplace_back(consumer);
  for (auto& t : threads) t.join();
  EXPECT_EQ(LiveBlocks(pool_->heap()), base);
}

TEST(BufferPool, OnlyTheOwnerReleasesAndReleasedPoolRefusesWork) {
  tess_test::LogCapture log;
  EXPECT_EQ(qorBuffer_Alloc("x", 1), nullptr);  // not initialised yet
  uint32_t token = qorBuffer_Init(0x100000, 4096);
  ASSERT_NE(token, 0u);
  RamStats s{};
  Ram_GetStats(qorBufferImpl::instance()->heap(), &s);
  EXPECT_EQ(s.classes, 288u);  // 4096 / 16 + 1 classes, rounded up to a multiple of 32
  EXPECT_EQ(qorBuffer_Init(0x100000, 4096), 0u);
  EXPECT_EQ(log.lines().back(), "### qorBufferImpl: Not exit before ");

  void* raw = qorBuffer_Alloc(nullptr, 300);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(qorBuffer_Exit(token + 1), 0);
  char* copy = static_cast<char*>(qorBuffer_Alloc("packet", 7));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "packet");
  { qorBuffer both(raw, copy); }
  EXPECT_EQ(LiveBlocks(qorBufferImpl::instance()->heap()), 0u);

  void* left = qorBuffer_Alloc(nullptr, 10);
  EXPECT_EQ(qorBuffer_Exit(token), 1);
  EXPECT_EQ(qorBufferImpl::instance()->heap(), nullptr);
  log.clear();
  EXPECT_EQ(qorBuffer_Alloc("x", 1), nullptr);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"### qorBufferImpl: Not init before "});
  qorBufferImpl::instance()->free(left);  // after release: nothing happens
  EXPECT_EQ(qorBuffer_Exit(12345), 1);    // nothing to release, no owner to check
}

// The owner token is the low 32 bits of the clock's seconds, but never 0: that would read as a
// refused Init, and Exit would take any token.
TEST(BufferPool, TheOwnerTokenIsNeverZero) {
  static std::int64_t seconds;
  tess_test::SetWallSeconds([] { return seconds; });
  struct Case {
    std::int64_t seconds;
    uint32_t token;
  };
  for (const Case& c : {Case{0, 1}, Case{0x100000000, 1}, Case{1, 1}, Case{0x100000007, 7}}) {
    seconds = c.seconds;
    const uint32_t token = qorBuffer_Init(0x10000, 256);
    EXPECT_EQ(token, c.token) << c.seconds;
    EXPECT_EQ(qorBuffer_Exit(token + 1), 0) << c.seconds;
    EXPECT_EQ(qorBuffer_Exit(token), 1) << c.seconds;
  }
}

}  // namespace
