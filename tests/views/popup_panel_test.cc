// The pop-up panels' slides and auto-hide: tick by tick over a host that keeps the window's
// rectangle, its visibility, its timers and where the mouse is; then the real panel windows
// on the toolkit's timers and a fake clock, with the mouse placed by the test.
#include <QApplication>
#include <QCursor>
#include <QSlider>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/os/app_settings.h"
#include "platform/ui/ui_timers.h"
#include "support/fake_clock.h"
#include "support/qt/ui_driver.h"
#include "views/bottom_wnd.h"
#include "views/browse_fixture.h"
#include "views/left_wnd.h"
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


// The three polls of grace belong to the show that set them: once the panel has slid away,
// the next slide-in hides again on the first poll outside.
TEST(PopupPanelTest, TheGraceAfterAnImmediateShowEndsWithTheSlideAway) {
  Host host;
  PopupPanel panel(PopupPanel::Edge::kBottom, &host, {0, 405, 800, 700});
  panel.ShowAt({0, 405, 800, 700});
  host.inside = false;
  for (int poll = 1; poll <= 2; ++poll) {
    panel.OnTimer(kPoll);
    EXPECT_FALSE(host.timers.count(kAway)) << "poll " << poll;
  }
  panel.OnTimer(kPoll);
  ASSERT_TRUE(host.timers.count(kAway));
  host.RunSlide(panel, kAway);
  ASSERT_FALSE(host.shown);
  EXPECT_EQ(panel.threshold(), 1);

  host.inside = true;
  panel.SlideIn({0, 405, 800, 700});
  host.RunSlide(panel, kIn);
  ASSERT_TRUE(host.timers.count(kPoll));
  host.inside = false;
  panel.OnTimer(kPoll);
  EXPECT_TRUE(host.timers.count(kAway));
}
// A dialog or menu opened while the panel slides, in or away: the panel stands whole and
// still until it closes, then slides away after the three polls of grace.
TEST(PopupPanelTest, ADisarmDuringASlideStandsThePanelWholeAndStill) {
  struct Case {
    PopupPanel::Edge edge;
    bool sliding_in;
    RECT whole, slid;  // the panel's rectangle, and where the slide-away leaves it
  } cases[] = {
      {PopupPanel::Edge::kBottom, true, {0, 405, 800, 700}, {0, 700, 800, 700}},
      {PopupPanel::Edge::kBottom, false, {0, 405, 800, 700}, {0, 700, 800, 700}},
      {PopupPanel::Edge::kLeft, true, {0, 0, 295, 600}, {0, 0, 0, 600}},
      {PopupPanel::Edge::kLeft, false, {0, 0, 295, 600}, {0, 0, 0, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.edge == PopupPanel::Edge::kLeft ? "left" : "bottom") +
                 (c.sliding_in ? " sliding in" : " sliding away"));
    Host host;
    PopupPanel panel(c.edge, &host, c.whole);
    host.inside = false;
    if (c.sliding_in) {
      panel.SlideIn(c.whole);
    } else {
      panel.InitWindow();
      host.shown = true;
      panel.OnTimer(kPoll);
    }
    const uint32_t slide = c.sliding_in ? kIn : kAway;
    host.RunSlide(panel, slide, 5);
    ASSERT_TRUE(host.timers.count(slide));
    ASSERT_NE(host.rect, c.whole);

    panel.Disarm();
    EXPECT_EQ(host.rect, c.whole);
    EXPECT_TRUE(host.shown && panel.shown());
    EXPECT_FALSE(panel.sliding());
    EXPECT_FALSE(host.timers.count(kIn) || host.timers.count(kAway));
    for (int poll = 0; poll < 10; ++poll) panel.OnTimer(kPoll);
    EXPECT_FALSE(host.timers.count(kAway)) << "disarmed, the panel stays";
    EXPECT_EQ(host.rect, c.whole);

    panel.ReArm();
    for (int poll = 1; poll <= 2; ++poll) panel.OnTimer(kPoll);
    EXPECT_FALSE(host.timers.count(kAway));
    panel.OnTimer(kPoll);
    ASSERT_TRUE(host.timers.count(kAway));
    host.RunSlide(panel, kAway);
    EXPECT_EQ(host.rect, c.slid);
    EXPECT_FALSE(host.shown);
  }
  // A panel that is not sliding keeps its size and timers.
  Host host;
  PopupPanel panel(PopupPanel::Edge::kBottom, &host, {0, 405, 800, 700});
  panel.ShowAt({0, 405, 800, 700});
  host.rect = {0, 305, 800, 700};  // sized by the user
  panel.Disarm();
  EXPECT_EQ(host.rect, (RECT{0, 305, 800, 700}));
  EXPECT_EQ(host.timers, std::set<uint32_t>{kPoll});
}

TEST(PopupPanelTest, FocusLossRemembersTheExtentUnlessDisarmed) {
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
  // Disarmed, a focus loss does nothing.
  Host host;
  PopupPanel panel(PopupPanel::Edge::kLeft, &host, {0, 0, 295, 600});
  panel.ShowAt({0, 0, 295, 600});
  panel.Disarm();
  panel.OnKillFocus();
  EXPECT_TRUE(host.shown);
}

// The panels' own windows. The clock is installed before any window or worker starts, so
// every toolkit timer runs on it and moves only when a test ticks.
class PanelWindowTest : public browse_test::BrowseTest {
 protected:
  void TearDown() override {
    for (DuiLib::WindowImplBase* panel : panels_) panel->Close();
    QApplication::processEvents();  // each window's end deletes its panel
    BrowseTest::TearDown();
  }

  template <typename Panel, typename... Args>
  Panel* Open(Args... args) {
    Panel* panel = new Panel(args...);
    panels_.push_back(panel);
    return panel;
  }

  // Moves the clock on by `ms` and fires what is due.
  void Tick(uint64_t ms) {
    clock_.Advance(ms);
    DuiLib::RunDueTimers();
  }
  static bool Runs(DuiLib::WindowImplBase* panel, uint32_t id) { return DuiLib::HasUiTimer(panel, id); }
  static bool AnyTimer(DuiLib::WindowImplBase* panel) {
    return Runs(panel, kPoll) || Runs(panel, kAway) || Runs(panel, kIn);
  }
  // Ticks every 10 ms while the slide timer runs (at most `most` ticks); the window's
  // rectangle after each tick.
  std::vector<RECT> Slide(DuiLib::WindowImplBase* panel, uint32_t id, int most = 200) {
    std::vector<RECT> seen;
    while (Runs(panel, id) && int(seen.size()) < most) {
      Tick(10);
      seen.push_back(panel->GetWindowRect());
    }
    return seen;
  }
  // The pointer at a screen point, as a user moves it there.
  static void PointerAt(int x, int y) {
    QCursor::setPos(x, y);
    QApplication::processEvents();
  }
  // The window activated as a click on it does, then another window of the program taking
  // the focus from it.
  static void Activate(QWidget* window) {
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
  }

  tess_test::ScopedFakeClock clock_;
  std::vector<DuiLib::WindowImplBase*> panels_;
};

TEST_F(PanelWindowTest, TheBottomPanelSlidesAwayWithTheMouseOutsideAndSlidesBackIn) {
  CBottomWnd* panel = Open<CBottomWnd>(DuiLib::HWND(0), 0, 405, 800, 700);
  ASSERT_TRUE(panel->IsWindowVisible());
  EXPECT_EQ(panel->GetWindowRect(), (RECT{0, 405, 800, 700}));
  EXPECT_TRUE(Runs(panel, kPoll));
  PointerAt(400, 100);  // above the panel
  Tick(499);
  EXPECT_FALSE(Runs(panel, kAway));
  Tick(1);  // the first poll outside starts the slide and takes its first step
  ASSERT_TRUE(Runs(panel, kAway));
  EXPECT_FALSE(Runs(panel, kPoll));
  EXPECT_EQ(panel->GetWindowRect(), (RECT{0, 414, 800, 700}));
  std::vector<RECT> away = Slide(panel, kAway);
  ASSERT_EQ(away.size(), 32u);  // 295 / 30 = 9 pixels a step, 33 steps
  for (size_t i = 0; i + 1 < away.size(); ++i) {
    EXPECT_EQ(away[i], (RECT{0, 414 + 9 * int(i + 1), 800, 700})) << i;
  }
  EXPECT_FALSE(panel->IsWindowVisible());
  EXPECT_FALSE(AnyTimer(panel));

  panel->SlideIn({0, 405, 800, 700});
  EXPECT_FALSE(panel->IsWindowVisible()) << "shown on the first tick";
  std::vector<RECT> in = Slide(panel, kIn);
  ASSERT_EQ(in.size(), 33u);
  EXPECT_TRUE(panel->IsWindowVisible());
  for (size_t i = 0; i + 1 < in.size(); ++i) EXPECT_EQ(in[i], (RECT{0, 700 - 9 * int(i + 1), 800, 700})) << i;
  EXPECT_EQ(in.back(), (RECT{0, 405, 800, 700}));
  EXPECT_TRUE(Runs(panel, kPoll));
  // With the mouse over it the panel stays up.
  PointerAt(400, 600);
  for (int i = 0; i < 4; ++i) Tick(500);
  EXPECT_TRUE(panel->IsWindowVisible());
  EXPECT_FALSE(Runs(panel, kAway));
}

// The user clicks an add-task button of the bottom panel while it slides: the dialog centres
// on the whole panel, which stands still under it, and one that would reach above the screen
// lies on it from its top.
TEST_F(PanelWindowTest, AnAddTaskDialogOpenedWhileTheBottomPanelSlidesHoldsThePanelWhole) {
  struct Case {
    const char* what;
    bool sliding_in;
    const char* button;
    const char* dialog;
    QRect placed;
  } cases[] = {
      {"sliding in", true, "addweb", "AddWebDlg", {149, 1, 501, 594}},
      {"sliding away", false, "addrule", "AddRuleDlg", {149, 0, 501, 774}},
  };
  const RECT whole{0, 150, 800, 445};  // a 594-pixel dialog centred on it begins 1 pixel down
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CBottomWnd* panel = Open<CBottomWnd>(DuiLib::HWND(0), whole.left, whole.top, whole.right, whole.bottom);
    QWidget* window = panel->m_PaintManager.GetPaintDC();
    PointerAt(400, 50);  // above the panel
    Tick(500);
    if (c.sliding_in) {
      Slide(panel, kAway);
      panel->SlideIn(whole);
    }
    for (int i = 0; i < 5; ++i) Tick(10);
    ASSERT_TRUE(Runs(panel, c.sliding_in ? kIn : kAway));
    ASSERT_NE(panel->GetWindowRect(), whole);

    std::vector<RECT> under;
    bool slide_ran = true;
    QRect placed;
    tess_test::WhenShown(c.dialog, [&](QWidget* dialog) {
      placed = dialog->geometry();
      for (int i = 0; i < 40; ++i) {
        Tick(10);
        if (panel->IsWindowVisible()) under.push_back(panel->GetWindowRect());
      }
      slide_ran = Runs(panel, kIn) || Runs(panel, kAway);
      dialog->close();
    });
    // Clicked without activating the panel first: a panel that slides in is shown without.
    QWidget* button = tess_test::FindControlWidget(window, c.button);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(placed, c.placed);
    EXPECT_EQ(under, std::vector<RECT>(40, whole));
    EXPECT_FALSE(slide_ran);
    // Closed, the panel polls again and gives the user three polls before it slides away.
    EXPECT_TRUE(panel->IsWindowVisible());
    for (int poll = 1; poll <= 2; ++poll) {
      Tick(500);
      EXPECT_FALSE(Runs(panel, kAway)) << "poll " << poll;
    }
    Tick(500);
    EXPECT_TRUE(Runs(panel, kAway));
    panels_.pop_back();
    panel->Close();
    QApplication::processEvents();
  }
}

TEST_F(PanelWindowTest, ALeftPanelSizedNarrowerThanThirtyPixelsStillEndsBothSlides) {
  // A thirtieth of 20 pixels is no pixel at all: each tick still moves one.
  CLeftWnd* panel = Open<CLeftWnd>(RECT{0, 0, 20, 600}, DuiLib::HWND(0));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(panel->GetWindowRect(), (RECT{0, 0, 20, 600}));
  PointerAt(600, 300);
  Tick(500);
  ASSERT_TRUE(Runs(panel, kAway));
  std::vector<RECT> away = Slide(panel, kAway);
  ASSERT_EQ(away.size(), 19u);  // the first of 20 steps came with the poll
  EXPECT_EQ(away.front(), (RECT{0, 0, 18, 600}));
  EXPECT_FALSE(panel->IsWindowVisible());
  EXPECT_FALSE(AnyTimer(panel));

  panel->SlideIn({0, 0, 20, 600});
  std::vector<RECT> in = Slide(panel, kIn);
  ASSERT_EQ(in.size(), 20u);
  EXPECT_EQ(in.front(), (RECT{0, 0, 1, 600}));
  EXPECT_EQ(in.back(), (RECT{0, 0, 20, 600}));
  EXPECT_TRUE(panel->IsWindowVisible());
  EXPECT_TRUE(Runs(panel, kPoll));
}

TEST_F(PanelWindowTest, LosingTheFocusHidesThePanelAtOnceAndEndsEverySlide) {
  QWidget other;  // another window of the program, which the user clicks
  other.setGeometry(0, 0, 200, 100);
  other.show();
  CBottomWnd* panel = Open<CBottomWnd>(DuiLib::HWND(0), 0, 405, 800, 700);
  QWidget* window = panel->m_PaintManager.GetPaintDC();

  // Sliding away.
  Activate(window);
  PointerAt(400, 100);
  Tick(500);
  ASSERT_TRUE(Runs(panel, kAway));
  Activate(&other);
  EXPECT_FALSE(panel->IsWindowVisible());
  EXPECT_FALSE(AnyTimer(panel));

  // Sliding in: no later tick brings the panel back.
  panel->SlideIn({0, 405, 800, 700});
  Tick(10);
  ASSERT_TRUE(panel->IsWindowVisible());
  Activate(window);
  Activate(&other);
  EXPECT_FALSE(panel->IsWindowVisible());
  EXPECT_FALSE(AnyTimer(panel));
  for (int i = 0; i < 40; ++i) Tick(10);
  EXPECT_FALSE(panel->IsWindowVisible());
  EXPECT_FALSE(AnyTimer(panel));
}

TEST_F(PanelWindowTest, APanelShownAgainStaysWhereItWasPutWhenTheDesktopPlacesItElsewhere) {
  const RECT place{156, 274, 451, 790};
  CLeftWnd* panel = Open<CLeftWnd>(place, DuiLib::HWND(0));
  ASSERT_TRUE(WaitIdle());
  QWindow* native = panel->m_PaintManager.GetPaintDC()->windowHandle();
  ASSERT_NE(native, nullptr);
  PointerAt(1000, 300);
  Tick(500);
  Slide(panel, kAway);
  ASSERT_FALSE(panel->IsWindowVisible());

  // Shown again at once, as "Snaps" does; the window manager then maps it at the screen's
  // corner, which openbox now and then does with a window mapped again.
  panel->ShowAt(place);
  native->setPosition(0, 0);
  PointerAt(240, 700);  // resting inside the panel
  EXPECT_EQ(panel->GetWindowRect(), place);
  for (int i = 0; i < 4; ++i) Tick(500);
  EXPECT_TRUE(panel->IsWindowVisible());
  EXPECT_FALSE(Runs(panel, kAway));
  EXPECT_EQ(panel->GetWindowRect(), place);

  // Only that one placement is undone: a later move stands.
  native->setPosition(20, 30);
  QApplication::processEvents();
  EXPECT_EQ(panel->GetWindowRect(), (RECT{20, 30, 315, 546}));
}

TEST_F(PanelWindowTest, TheOpacitySliderUnderTheTreeSetsTheLeftPanelsOpacityAndStoresNothing) {
  CLeftWnd* panel = Open<CLeftWnd>(RECT{0, 0, 295, 600}, DuiLib::HWND(0));
  ASSERT_TRUE(WaitIdle());
  QWidget* window = panel->m_PaintManager.GetPaintDC();
  auto* slider = qobject_cast<QSlider*>(tess_test::FindControlWidget(window, "alphaset"));
  ASSERT_NE(slider, nullptr);
  EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
  const std::string settings = EncodeSettings(AppSettings);
  Activate(window);
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Home);  // to the slider's least, 60
  EXPECT_DOUBLE_EQ(window->windowOpacity(), 60 / 255.0);
  QTest::keyClick(slider, Qt::Key_PageUp);
  EXPECT_DOUBLE_EQ(window->windowOpacity(), slider->value() / 255.0);
  EXPECT_GT(slider->value(), 60);
  QTest::keyClick(slider, Qt::Key_End);
  EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
  EXPECT_EQ(EncodeSettings(AppSettings), settings) << "the opacity lasts as long as the panel";
}

// The user drags the panel's moving edge with the mouse, over whatever control lies at the
// edge: the poll holds while the button is down, and the panel comes back at its new size. The
// fixed edges do not size.
TEST_F(PanelWindowTest, APanelIsSizedByItsMovingEdgeAndTheSizingHoldsThePoll) {
  struct Case {
    const char* what;
    bool left;
    QPoint press, drag;  // in the window's client co-ordinates; the drag from the press
    RECT sized;
  } cases[] = {
      {"left panel, right edge", true, {291, 300}, {105, 40}, {0, 0, 400, 600}},
      {"left panel, over the tree at the edge", true, {289, 200}, {105, 0}, {0, 0, 400, 600}},
      {"left panel, left edge", true, {2, 300}, {105, 0}, {0, 0, 295, 600}},
      {"bottom panel, top edge", false, {400, 2}, {30, -100}, {0, 305, 800, 700}},
      {"bottom panel, bottom edge", false, {400, 292}, {0, -100}, {0, 405, 800, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RECT place = c.left ? RECT{0, 0, 295, 600} : RECT{0, 405, 800, 700};
    DuiLib::WindowImplBase* panel = c.left ? static_cast<DuiLib::WindowImplBase*>(Open<CLeftWnd>(place, DuiLib::HWND(0)))
                                           : Open<CBottomWnd>(DuiLib::HWND(0), 0, 405, 800, 700);
    ASSERT_TRUE(WaitIdle());
    QWidget* window = panel->m_PaintManager.GetPaintDC();
    Activate(window);
    QWidget* under = window->childAt(c.press);
    if (!under) under = window;
    const QPoint start = window->mapToGlobal(c.press);
    // Each point is given on the screen: the window moves under the pointer while it is sized.
    auto to = [under](QPoint global) { return under->mapFromGlobal(global); };
    QTest::mousePress(under, Qt::LeftButton, {}, to(start));
    QTest::mouseMove(under, to(start + c.drag / 2));
    QTest::mouseMove(under, to(start + c.drag));
    EXPECT_EQ(panel->GetWindowRect(), c.sized);
    // The pointer leaves the window while the button is still held: nothing slides.
    QCursor::setPos(1200, 900);
    const bool sized = c.sized != place;
    for (int i = 0; i < 4; ++i) Tick(500);
    EXPECT_TRUE(panel->IsWindowVisible());
    EXPECT_EQ(Runs(panel, kAway), !sized);
    QTest::mouseRelease(under, Qt::LeftButton, {}, to(start + c.drag));
    if (sized) {
      // Let go, the poll counts again; the panel slides away and comes back at its new size.
      Tick(500);
      Slide(panel, kAway);
      EXPECT_FALSE(panel->IsWindowVisible());
      if (auto* left = dynamic_cast<CLeftWnd*>(panel)) left->ShowAt(place);
      else dynamic_cast<CBottomWnd*>(panel)->ShowAt(place.left, place.top, place.right, place.bottom);
      EXPECT_EQ(panel->GetWindowRect(), c.sized);
    }
    panels_.pop_back();
    panel->Close();
    QApplication::processEvents();
  }
}

}  // namespace
