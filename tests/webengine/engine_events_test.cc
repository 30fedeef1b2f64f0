#include "webengine/engine_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "netenginer/message_pool.h"
#include "netenginer/ram_alloc.h"
#include "webengine/engine_codes.h"

namespace {

uint32_t UsedUnits() {
  RamStats stats{};
  EXPECT_TRUE(Ram_GetStats(qorMessageImpl::instance()->heap(), &stats));
  return stats.used_units;
}

MsgParam Block(const char* text) {
  return reinterpret_cast<MsgParam>(qorMessageImpl::instance()->alloc(text, strlen(text) + 1));
}

// Each report a job or the loop posts reaches the panel as its event, payload and number
// untouched; a report the panel has no event for never reaches it and its block is freed.
TEST(EngineEvents, EachPostedReportReachesThePanelAsItsEventOrNotAtAll) {
  struct Case {
    uint32_t code, id;
  } const cases[] = {
      {_COUNTDOWN_TEXT, UIEV_COUNTDOWN},   {_SLOWNET_TEXT, UIEV_SLOWNET},
      {_SEARCHING_BEG, UIEV_FETCH_BEG},    {_LOGINING_BEG, UIEV_FETCH_BEG},
      {_SEARCHING_END, UIEV_FETCH_END},    {_LOGINING_END, UIEV_FETCH_END},
      {_DOWNLOAD_TEXT, UIEV_NOTICE},       {_SEARCHING_TEXT, UIEV_NOTICE},
      {_LOGINING_TEXT, UIEV_NOTICE},       {_SERVICE_TEXT, UIEV_NOTICE},
      {_DOWNLOAD_BEG, UIEV_DOWNLOAD_BEG},  {_DOWNLOAD_END, UIEV_DOWNLOAD_END},
      {_WEBJOB_STATUS, UIEV_DOWNLOAD_STATUS}, {_WEBJOB_STATUS_PAGE, UIEV_DOWNLOAD_STATUS},
      {_SEARCH_COUNTERS, UIEV_COUNTERS},   {_SEARCH_FINISHED, UIEV_JOB_DONE},
      {_PAUSED_TEXT, UIEV_SEARCHPAUSED},   {_DUMP_FILE, UIEV_FILE_STORED},
      {_WEBJOB_ABORT, 0},                  {_WEBJOB_ABORT_PAGE, 0},
      {_WEBJOB_ABORT_LOGIN, 0},            {_NET_EXCEPTION, 0},
      {0x12345678, 0},
  };
  uint32_t before = UsedUnits();
  int wakes = 0;
  EngineEventRing ring([&] { ++wakes; });
  for (const Case& c : cases) {
    wakes = 0;
    MsgParam payload = Block("report");
    ring.Post(c.code, payload, 77);
    EngineUiEvent got[2] = {};
    size_t n = 2;
    ring.Drain(got, &n);
    if (c.id == 0) {
      EXPECT_EQ(n, 0u) << std::hex << c.code;
      EXPECT_EQ(wakes, 0) << std::hex << c.code;
      EXPECT_EQ(UsedUnits(), before) << std::hex << c.code << ": payload kept";
      continue;
    }
    ASSERT_EQ(n, 1u) << std::hex << c.code;
    EXPECT_EQ(got[0].id, c.id) << std::hex << c.code;
    EXPECT_EQ(got[0].p1, payload) << std::hex << c.code;
    EXPECT_EQ(got[0].p2, 77u) << std::hex << c.code;
    EXPECT_EQ(wakes, 1) << std::hex << c.code;
    FreeEnginePayload(got[0].p1);
  }
  EXPECT_EQ(UsedUnits(), before);
}

TEST(EngineEvents, AFullRingDropsItsOldestEventAndFreesItsPayload) {
  uint32_t before = UsedUnits();
  int wakes = 0;
  {
    EngineEventRing ring([&] { ++wakes; });
    for (size_t i = 0; i <= kEngineRingSize; ++i) ring.Post(_SEARCHING_TEXT, Block("line"), i);
    EXPECT_EQ(ring.count(), kEngineRingSize);
    EXPECT_EQ(ring.TakeDropped(), 1u);
    EXPECT_EQ(ring.TakeDropped(), 0u) << "each drop is told once";
    std::vector<EngineUiEvent> events(kEngineRingSize + 10);
    size_t n = events.size();
    EXPECT_EQ(ring.Drain(events.data(), &n), kEngineRingSize);
    EXPECT_EQ(n, kEngineRingSize);
    EXPECT_EQ(events[0].p2, 1u) << "the first event was the one dropped";
    EXPECT_EQ(events[n - 1].p2, kEngineRingSize);
    for (size_t i = 0; i < n; ++i) FreeEnginePayload(events[i].p1);
    EXPECT_EQ(ring.count(), 0u);
    size_t more = 4;
    EXPECT_EQ(ring.Drain(events.data(), &more), 0u);
  }
  EXPECT_EQ(UsedUnits(), before);
  EXPECT_GT(wakes, 0);
}

TEST(EngineEvents, ThePanelIsWokenOnTheFirstEventAtHalfFillAndOnADrop) {
  std::vector<size_t> woken_at;
  EngineEventRing ring([&] { woken_at.push_back(0); });
  size_t pushed = 0;
  auto push = [&] {
    ring.Push(UIEV_NOTICE, 0, pushed++);
    return woken_at.size();
  };
  EXPECT_EQ(push(), 1u);
  EXPECT_EQ(push(), 1u) << "a second event wakes nobody";
  while (pushed < kEngineRingSize / 2 - 1) push();
  EXPECT_EQ(woken_at.size(), 1u);
  EXPECT_EQ(push(), 2u) << "the 512th event";
  EXPECT_EQ(push(), 3u) << "every event at half fill or more";
  std::vector<EngineUiEvent> drained(kEngineRingSize);
  size_t n = drained.size();
  ring.Drain(drained.data(), &n);
  EXPECT_EQ(push(), 4u) << "the first event after the ring ran empty";
}

TEST(EngineEvents, CodesWithoutAnEventAreFreedAndTheErrorTextIsKeptCut) {
  uint32_t before = UsedUnits();
  EngineEventRing ring(nullptr);
  ring.Post(_WEBJOB_ABORT, Block("abort"), 0);
  ring.Post(0x1234, Block("other"), 0);
  EXPECT_EQ(ring.count(), 0u);
  EXPECT_EQ(UsedUnits(), before);

  ring.Send(_NET_EXCEPTION, reinterpret_cast<MsgParam>("加载证书module/x.xml失败 !"), 16);
  EXPECT_EQ(ring.status(), "加载证书module/x.xml失败 !");
  ring.Send(_SEARCHING_TEXT, reinterpret_cast<MsgParam>("ignored"), 0);
  EXPECT_EQ(ring.status(), "加载证书module/x.xml失败 !");
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "图";
  ring.Send(_NET_EXCEPTION, reinterpret_cast<MsgParam>(long_text.c_str()), 16);
  EXPECT_EQ(ring.status(), long_text.substr(0, 309)) << "311 bytes, cut where a character begins";
  const std::string ascii(400, 'e');
  ring.Send(_NET_EXCEPTION, reinterpret_cast<MsgParam>(ascii.c_str()), 16);
  EXPECT_EQ(ring.status(), ascii.substr(0, 311));
  ring.Send(_NET_EXCEPTION, reinterpret_cast<MsgParam>("short"), 16);
  EXPECT_EQ(ring.status(), "short");
}

TEST(EngineEvents, EventsStillHeldWhenTheRingGoesAreFreed) {
  uint32_t before = UsedUnits();
  {
    EngineEventRing ring(nullptr);
    ring.Post(_DUMP_FILE, Block("/downloads/a.jpg"), 1234);
    ring.Post(_SEARCHING_TEXT, Block("line"), 0);
  }
  EXPECT_EQ(UsedUnits(), before);
}

}  // namespace
