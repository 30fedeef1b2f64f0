// The facade and the bridge around a search loop without a search: what a closed facade
// answers, the ring's payloads at the bridge's end, and reports that meet a full message pool
// or a closed loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netenginer/message_pool.h"
#include "netenginer/ram_alloc.h"
#include "webengine/engine_codes.h"
#include "webengine/engine_folders.h"
#include "webengine/qor_net_enginer_ex.h"
#include "webengine/weblooperserver.h"

namespace {

uint32_t LiveBlocks() {
  RamStats stats{};
  EXPECT_TRUE(Ram_GetStats(qorMessageImpl::instance()->heap(), &stats));
  return stats.live_blocks;
}

MsgParam Block(const char* text) {
  return reinterpret_cast<MsgParam>(qorMessageImpl::instance()->alloc(text, strlen(text) + 1));
}

// Records what reaches the top of the engine.
class Upstream : public qorMessager {
 public:
  int handlemessage(uint32_t, MsgParam, MsgParam) override { return 0; }
  int sendmessage(uint32_t code, MsgParam, MsgParam) override {
    sent.push_back(code);
    return 0;
  }
  int postmessage(uint32_t code, MsgParam p1, MsgParam) override {
    posted.push_back({code, p1});
    if (p1 && (code == _SEARCHING_TEXT || code == _DOWNLOAD_TEXT || code == _LOGINING_TEXT ||
               code == _DUMP_FILE))
      texts.push_back({code, reinterpret_cast<const char*>(p1)});
    if (p1) qorMessageImpl::instance()->free(reinterpret_cast<void*>(p1));
    return 0;
  }
  std::vector<uint32_t> sent;
  std::vector<std::pair<uint32_t, MsgParam>> posted;
  std::vector<std::pair<uint32_t, std::string>> texts;
};

TEST(EngineFacade, AClosedFacadeRefusesMessagesAndReadsClosed) {
  qorNetEnginerEx bridge(nullptr, nullptr);
  EXPECT_EQ(bridge.handlemessage(OnTIMER, 0, 0), -1);
  EXPECT_EQ(bridge.getstate(), SERVICE_CLOSED);
  EXPECT_FALSE(bridge.stop());
  EXPECT_EQ(bridge.getfolder(), "");
  WorkOrder order{};
  EXPECT_FALSE(bridge.start(&order));
}

TEST(EngineBridge, PayloadsLeftInTheRingAreFreedWithTheBridge) {
  const uint32_t before = LiveBlocks();
  int wakes = 0;
  {
    qorNetEnginerEx bridge(nullptr, [&] { ++wakes; });
    for (int i = 0; i < 10; ++i) bridge.postmessage(_SEARCHING_TEXT, Block("line"), 0);
    bridge.postmessage(_WEBJOB_ABORT, Block("abort"), 0);
    EXPECT_EQ(bridge.count(), 10u);
    EXPECT_EQ(LiveBlocks(), before + 10);
  }
  EXPECT_EQ(LiveBlocks(), before);
  EXPECT_EQ(wakes, 1);
}

TEST(EngineBridge, TheTimerTicksTheLoopOfTheOpenBridgeAndWakesThePanel) {
  tess_test::EngineFolders folders;
  EngineTimerProc();  // no bridge: nothing happens
  int wakes = 0;
  qorNetEnginerEx* bridge = qorrobot::instance()->CreateBridge([&] { ++wakes; });
  EXPECT_EQ(qorrobot::instance()->CreateBridge(nullptr), bridge);
  ASSERT_TRUE(bridge->open(AppSettingsRecord{}));
  EXPECT_TRUE(bridge->open(AppSettingsRecord{}));
  EXPECT_EQ(bridge->getstate(), SERVICE_IDLE);
  EngineTimerProc();
  EXPECT_GE(wakes, 1);
  qorrobot::instance()->DeleteBridge();
  EXPECT_EQ(qorrobot::instance()->bridge(), nullptr);
}

// A search loop on a thread of its own, in folders of the test's own, reporting to `up`; it is
// closed, if the test left it open, and its thread ended after the test.
class SearchLoop : public ::testing::Test {
 protected:
  void TearDown() override {
    if (loop->state() != SERVICE_CLOSED) loop->closeservice();
    thread.interrupt();
    thread.wait();
  }

  tess_test::EngineFolders folders;
  Upstream up;
  std::shared_ptr<weblooperserver> loop = std::make_shared<weblooperserver>(&up);
  zt::Thread thread{loop};
};

TEST_F(SearchLoop, AReportThatFindsTheMessagePoolFullIsDroppedNotPostedEmpty) {
  ASSERT_TRUE(loop->openservice(AppSettingsRecord{}));
  std::vector<void*> held;
  while (void* b = qorMessageImpl::instance()->alloc(nullptr, 4096)) held.push_back(b);
  while (void* b = qorMessageImpl::instance()->alloc(nullptr, 64)) held.push_back(b);
  up.posted.clear();
  const char line[] = "a line of a job";
  EXPECT_EQ(loop->handlemessage(_SEARCHING_TEXT, reinterpret_cast<MsgParam>(line), 0), -1);
  EXPECT_TRUE(up.posted.empty());
  for (void* b : held) qorMessageImpl::instance()->free(b);
  EXPECT_EQ(loop->handlemessage(_SEARCHING_TEXT, reinterpret_cast<MsgParam>(line), 0), 0);
  ASSERT_EQ(up.posted.size(), 1u);
  EXPECT_NE(up.posted[0].second, 0u);
}

// A job's text line goes up as at most 319 bytes, a shorter one after it whole, and a stored
// file's path of 255 bytes whole.
TEST_F(SearchLoop, TextsGoUpCutToTheirBlocks) {
  ASSERT_TRUE(loop->openservice(AppSettingsRecord{}));
  const std::string line(400, 'l'), path = "/" + std::string(254, 'p');
  const struct {
    uint32_t code;
    std::string text, up;
  } cases[] = {
      {_SEARCHING_TEXT, line.substr(0, 319), line.substr(0, 319)},
      {_SEARCHING_TEXT, line, line.substr(0, 319)},
      {_DOWNLOAD_TEXT, line, line.substr(0, 319)},
      {_LOGINING_TEXT, line, line.substr(0, 319)},
      {_LOGINING_TEXT, "a shorter line", "a shorter line"},  // nothing left of the last one
      {_DUMP_FILE, path, path},
  };
  for (const auto& c : cases) {
    up.texts.clear();
    EXPECT_EQ(loop->handlemessage(c.code, reinterpret_cast<MsgParam>(c.text.c_str()), 0), 0);
    ASSERT_EQ(up.texts.size(), 1u) << std::hex << c.code;
    EXPECT_EQ(up.texts[0].first, c.code);
    EXPECT_EQ(up.texts[0].second, c.up) << std::hex << c.code;
  }
}

TEST_F(SearchLoop, ReportsAfterTheCloseAreRefused) {
  ASSERT_TRUE(loop->openservice(AppSettingsRecord{}));
  EXPECT_TRUE(loop->closeservice());
  EXPECT_EQ(loop->state(), SERVICE_CLOSED);
  up.posted.clear();
  const char line[] = "late";
  JobResultRecord record;
  EXPECT_EQ(loop->handlemessage(_SEARCHING_TEXT, reinterpret_cast<MsgParam>(line), 0), -1);
  EXPECT_EQ(loop->handlemessage(_SEARCHING_END, reinterpret_cast<MsgParam>(&record), 0), -1);
  EXPECT_TRUE(up.posted.empty());
}

TEST_F(SearchLoop, ServicesAnswerByState) {
  WorkOrder order{};
  EXPECT_FALSE(loop->startservice(order));  // not open
  EXPECT_FALSE(loop->stopservice());
  EXPECT_EQ(loop->suspendservice(), SERVICE_CLOSED);
  EXPECT_TRUE(loop->openservice(AppSettingsRecord{}));
  EXPECT_TRUE(loop->openservice(AppSettingsRecord{}));
  EXPECT_TRUE(loop->stopservice());  // open, nothing to stop
  EXPECT_EQ(loop->suspendservice(), SERVICE_IDLE);
  loop->resumeservice();
  EXPECT_EQ(loop->state(), SERVICE_IDLE);
  EXPECT_TRUE(loop->closeservice());
  EXPECT_EQ(loop->state(), SERVICE_CLOSED);
  // Without a page parser the loop still opens, and says why it cannot parse.
  EXPECT_EQ(up.sent, std::vector<uint32_t>{_NET_EXCEPTION});
}

TEST_F(SearchLoop, AnEndedJobIsReportedBeforeWhatTheLoopDoesAboutIt) {
  ASSERT_TRUE(loop->openservice(AppSettingsRecord{}));
  up.posted.clear();
  JobResultRecord record;  // a login that set no cookie
  std::snprintf(record.url, sizeof record.url, "%s", "http://127.0.0.1/login");
  EXPECT_EQ(loop->handlemessage(_LOGINING_END, reinterpret_cast<MsgParam>(&record), 0), 0);
  std::vector<uint32_t> codes;
  for (const auto& [code, p1] : up.posted) codes.push_back(code);
  // The record first, then the note of the failed login the loop makes in answer.
  EXPECT_EQ(codes, (std::vector<uint32_t>{_LOGINING_END, _LOGINING_TEXT}));
}

}  // namespace
