// The pop-up panels' slides and auto-hide, tick by tick, over a host that keeps the window's
// rectangle, its visibility, its timers and where the mouse is.
#include <gtest/gtest.h>

#include <set>

#include "views/popup_panel.h"

using DuiLib::RECT;

namespace {

class Host : public PopupHost {
 public:
  RECT PanelWindowRect() override { return rect; }
  void PlacePanel(const RECT& rc, bool) override { rect = rc; }
  void ShowPanel(bool show) override { shown = show; }
  void StartPanelTimer(uint32_t id, uint32_t) override { timers.insert(id); }
  void StopPanelTimer(uint32_t id) override { timers.erase(id); }
  bool CursorInPanel() override { return inside; }

  // Fires the running timer (one of them) until none runs or `most` ticks passed; returns
  // the ticks.
  int RunSlide(PopupPanel& panel, uint32_t id, int most = 1000) {
    int ticks = 0;
    while (timers.count(id) && ticks < most) {
      panel.OnTimer(id);
      ++ticks;
    }
    return ticks;
  }

  RECT rect;
  bool shown = false;
  bool inside = true;
  std::set<uint32_t> timers;
};

constexpr uint32_t kPoll = PopupPanel::kPollTimer, kAway = PopupPanel::kSlideAwayTimer, kIn = PopupPanel::kSlideInTimer;

TEST(PopupPanelTest, ASlideInReachesTheFullExtentThenPolls) {
  Host host;
  PopupPanel panel(PopupPanel::Edge::kBottom, &host, {0, 405, 800, 700});
  panel.SlideIn({0, 405, 800, 700});
  EXPECT_TRUE(host.timers.count(kIn));
  int ticks = host.RunSlide(panel, kIn);
  EXPECT_EQ(ticks, 33);  // 295 / 30 = 9 pixels a tick
  EXPECT_EQ(host.rect, (RECT{0, 405, 800, 700}));
  EXPECT_TRUE(host.shown && panel.shown());
  EXPECT_TRUE(host.timers.count(kPoll));
  // A slide-in on a panel that is up changes nothing.
  panel.SlideIn({0, 0, 800, 700});
  EXPECT_FALSE(host.timers.count(kIn));
}

TEST(PopupPanelTest, TheMouseLeavingSlidesAwayOnTheFirstPollAndAfterADialogOnTheThird) {
  for (bool after_dialog : {false, true}) {
    Host host;
    PopupPanel panel(PopupPanel::Edge::kLeft, &host, {0, 0, 295, 600});
    panel.InitWindow();
    host.shown = true;
    if (after_dialog) {
      panel.Disarm();
      host.inside = false;
      panel.OnTimer(kPoll);  // disarmed: the count stays at 0
      panel.ReArm();
    }
    host.inside = false;
    int polls = 0;
    while (!host.timers.count(kAway) && polls < 10) {
      panel.OnTimer(kPoll);
      ++polls;
    }
    EXPECT_EQ(polls, after_dialog ? 3 : 1);
    host.RunSlide(panel, kAway);
    EXPECT_FALSE(host.shown);
    EXPECT_EQ(host.rect.right, 0);
    EXPECT_FALSE(host.timers.count(kPoll));
  }
}

TEST(PopupPanelTest, AShowWhileSlidingAwayStopsTheSlideAndShowsThePanelWhole) {
  Host host;
  PopupPanel panel(PopupPanel::Edge::kBottom, &host, {0, 405, 800, 700});
  panel.InitWindow();
  host.inside = false;
  panel.OnTimer(kPoll);
  panel.OnTimer(kAway);
  ASSERT_TRUE(host.timers.count(kAway));
  panel.ShowAt({0, 500, 800, 700});
  EXPECT_FALSE(host.timers.count(kAway));
  EXPECT_EQ(host.rect, (RECT{0, 405, 800, 700}));  // the remembered extent wins over the smaller one asked
  EXPECT_EQ(panel.threshold(), 3);
}

TEST(PopupPanelTest, FocusLossRemembersTheExtentAndStopsEverySlide) {
  struct Case {
    int extent_at_loss;
    int remembered;
  } cases[] = {{400, 400}, {50, 80}, {0, 295}};
  for (const Case& c : cases) {
    Host host;
    PopupPanel panel(PopupPanel::Edge::kLeft, &host, {0, 0, 295, 600});
    panel.ShowAt({0, 0, 295, 600});
    host.rect.right = c.extent_at_loss;
    panel.OnKillFocus();
    EXPECT_FALSE(host.shown);
    EXPECT_EQ(panel.extent(), c.remembered) << c.extent_at_loss;
  }
  // A loss during a slide-in ends it: no later tick shows the panel again.
  Host host;
  PopupPanel panel(PopupPanel::Edge::kLeft, &host, {0, 0, 295, 600});
  panel.SlideIn({0, 0, 295, 600});
  panel.OnTimer(kIn);
  panel.OnKillFocus();
  EXPECT_TRUE(host.timers.empty());
  // Disarmed, a focus loss does nothing.
  panel.ShowAt({0, 0, 295, 600});
  panel.Disarm();
  panel.OnKillFocus();
  EXPECT_TRUE(host.shown);
}

TEST(PopupPanelTest, ANarrowPanelStillEndsItsSlides) {
  Host host;
  PopupPanel panel(PopupPanel::Edge::kLeft, &host, {0, 0, 20, 600});
  panel.SlideIn({0, 0, 20, 600});
  EXPECT_EQ(host.RunSlide(panel, kIn), 20);
  host.inside = false;
  panel.OnTimer(kPoll);
  EXPECT_LT(host.RunSlide(panel, kAway), 1000);
  EXPECT_FALSE(host.shown);
}

}  // namespace
