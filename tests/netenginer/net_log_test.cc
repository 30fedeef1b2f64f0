/*
 * Tests the engine's stream-style logging. NETLOG builds a line only when logging is enabled and
 * the set level is at or above the line's threshold, then hands it to the printer singleton's
 * sink, or to standard output when there is no sink. It also checks that a sink may log from
 * inside print, that concurrent first use yields one printer, and that the engine hook and DbgLog
 * behave as expected before they are set up. The enable flag, level and sink are global and carry
 * over between tests, so the first test reads the defaults before any other test changes them.
 */
#include "netenginer/net_log.h"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "netenginer/dbg_log.h"

namespace {

// Keeps every printed line in order so tests can compare the exact texts; show is ignored.
struct RecordingSink : IPrinter {
  std::vector<std::string> lines;
  void print(const char* text) override { lines.emplace_back(text); }
  void show(const char*) override {}
};

class NetLogTest : public testing::Test {};

TEST_F(NetLogTest, StartsSwitchedOffAtLevelFour) {
  EXPECT_EQ(NetLog_IsEnabled(), 0);
  EXPECT_EQ(NetLog_GetLevel(), 4);
}

TEST_F(NetLogTest, ALineIsBuiltOnlyWhenEnabledAndTheLevelReachesItsThreshold) {
  RecordingSink sink;
  qorNetPrinter::instance()->setSink(&sink);
  int built = 0;
  auto count = [&] { return ++built; };
  struct Case {
    unsigned char enabled;
    int level, threshold;
    bool expect;
  };
  // Each case is enabled, level, threshold and expected result: {1,2,3} is dropped because
  // threshold 3 is above level 2; {0,5,0} is dropped because logging is off, despite level 5;
  // threshold 0 passes at level 2.
  const Case cases[] = {
      {1, 2, 2, true}, {1, 2, 3, false}, {1, 2, 0, true}, {0, 5, 0, false}, {1, 4, 4, true},
  };
  for (const auto& c : cases) {
    NetLog_Enable(c.enabled);
    NetLog_SetLevel(c.level);
    const int before = built;
    const std::size_t lines = sink.lines.size();
    // count() bumps built only if the streamed expression is evaluated, so an unchanged counter
    // shows a dropped line's text was never built.
    NETLOG(c.threshold, "line " << count());
    EXPECT_EQ(built - before, c.expect ? 1 : 0) << c.level << "/" << c.threshold;
    EXPECT_EQ(sink.lines.size() - lines, c.expect ? 1u : 0u);
  }
  // The first case built the first line, so the sink's first entry carries the counter value 1.
  EXPECT_EQ(sink.lines.front(), "line 1");
}

TEST_F(NetLogTest, WithoutASinkLinesGoToTheStandardOutput) {
  NetLog_Enable(1);
  NetLog_SetLevel(2);
  testing::internal::CaptureStdout();
  // The text is written as streamed, followed by a newline.
  NETLOG(1, "_executers= " << 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "_executers= 3\n");
}

TEST_F(NetLogTest, ASinkThatLogsGetsItsOwnLineInsteadOfADeadlock) {
  struct LoggingSink : RecordingSink {
    void print(const char* text) override {
      RecordingSink::print(text);
      // Only the first print logs again, so the nested line is recorded second and the recursion
      // stops there.
      if (lines.size() == 1) NETLOG(2, "sink saw " << text);
    }
  } sink;
  qorNetPrinter::instance()->setSink(&sink);
  NetLog_Enable(1);
  NetLog_SetLevel(2);
  std::thread([] { NETLOG(2, "download ended"); }).join();
  // Both lines arrive in order and the joined thread finished, showing the nested NETLOG inside
  // print did not block.
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"download ended", "sink saw download ended"}));
}

TEST_F(NetLogTest, ConcurrentFirstUseYieldsOnePrinter) {
  constexpr int kThreads = 16;
  std::latch go(kThreads);
  std::vector<qorNetPrinter*> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // The latch releases all threads at once so their first calls to instance() overlap.
      go.arrive_and_wait();
      got[i] = qorNetPrinter::instance();
    });
  for (auto& t : threads) t.join();
  // A set holding a single pointer means every thread got the same printer.
  EXPECT_EQ(std::set<qorNetPrinter*>(got.begin(), got.end()).size(), 1u);
}

TEST_F(NetLogTest, EngineHookPassesItsArgumentsAndResult) {
  EXPECT_FALSE(HasEngineHook());
  // Without a hook, the call returns 0.
  EXPECT_EQ(CallEngineHook(1, 2, 3), 0);
  SetEngineHook([](std::uintptr_t a, std::uintptr_t b, std::uintptr_t c) {
    // Packs the three arguments into decimal digits, so the result 123 shows they arrive in order
    // and the result comes back.
    return static_cast<int>(a * 100 + b * 10 + c);
  });
  EXPECT_TRUE(HasEngineHook());
  EXPECT_EQ(CallEngineHook(1, 2, 3), 123);
}

TEST_F(NetLogTest, WithoutThePluginNothingIsLogged) {
  EXPECT_FALSE(DbgLog_Ready());
  // With no printer plug-in loaded, DbgLog reports not ready and returns -1.
  EXPECT_EQ(DbgLog(1, "%s", "x"), -1);
}

}  // namespace
