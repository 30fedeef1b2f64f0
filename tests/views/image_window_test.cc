// The picture viewer opened from the thumbnail list over a snap of real pictures: what it
// draws, zoom, panning, rotation, the slideshow and every transition on the fake clock, and
// saved copies.
#include <QImage>
#include <QKeySequence>
#include <QLayout>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>

#include "imaging/effects.h"
#include "imaging/transitions.h"
#include "platform/os/app_settings.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/desktop_services.h"
#include "platform/ui/ui_timers.h"
#include "support/fake_clock.h"
#include "support/qt/ui_driver.h"
#include "views/browse_fixture.h"
#include "views/image_window.h"

using namespace DuiLib;
using browse_test::BrowseTest;
using browse_test::RunUntil;

namespace {

std::vector<std::string> g_shown;  // what the recording launcher was asked to show
bool RecordShow(const std::string& uri) {
  g_shown.push_back(uri);
  return true;
}
bool RecordRun(const std::vector<std::string>&) { return true; }

class ImageWindowTest : public BrowseTest {
 protected:
  void SetUp() override {
    BrowseTest::SetUp();
    g_shown.clear();
    SetDesktopLauncher({RecordShow, RecordRun});
  }

  // Three 200 x 150 pictures a, b, c with their own patterns, shown in the list.
  void OpenOnThree() {
    OpenBrowser();
    for (int i = 0; i < 3; ++i) {
      images_.push_back(tess_test::PatternImage(200, 150, 7 * i + 1));
      work_.Write(std::string("three/") + char('a' + i) + ".png", tess_test::MakePng(images_.back()));
    }
    OpenFolder("three", 3);
  }

  // A snap of a picture that does not decode (broken.png, first) and a good one, in the list.
  void OpenBrokenAndGood() {
    OpenBrowser();
    work_.Write("bad/broken.png", "\x89PNG\r\n\x1a\n but nothing more");
    work_.Write("bad/good.png", tess_test::MakePng(tess_test::PatternImage(20, 20)));
    VNode* snap = MakeSnap((work_.path() / "bad").string());
    ASSERT_NE(snap, nullptr);
    tree_->ClickItem(tree_->ItemOf(snap));
    ASSERT_EQ(thumbs_->GetItemCount(), 2);
  }

  // The folder's snap in the list, and the viewer opened on its first picture.
  void OpenFolder(const std::string& folder, int pictures) {
    VNode* snap = MakeSnap((work_.path() / folder).string());
    ASSERT_NE(snap, nullptr);
    tree_->ClickItem(tree_->ItemOf(snap));
    ASSERT_EQ(thumbs_->GetItemCount(), pictures);
    thumbs_->DoubleClickItem(0);
    viewer_ = thumbs_->Viewer();
    ASSERT_NE(viewer_, nullptr);
    ASSERT_NE(viewer_->Picture(), nullptr);
  }

  // True when the drawn canvas holds picture `n` pixel for pixel somewhere (as RGB).
  static bool Shows(const tess::Canvas& dc, const tess_test::RgbaImage& image) {
    auto rgb = [](const tess_test::Rgba& p) { return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b; };
    for (int y = 0; y + image.height <= dc.height(); ++y)
      for (int x = 0; x + image.width <= dc.width(); ++x) {
        if ((dc.Pixel(x, y) & 0xFFFFFF) != rgb(image.at(0, 0))) continue;
        bool all = true;
        for (int v = 0; v < image.height && all; v += 7)
          for (int u = 0; u < image.width && all; u += 5)
            all = (dc.Pixel(x + u, y + v) & 0xFFFFFF) == rgb(image.at(u, v));
        if (all) return true;
      }
    return false;
  }

  std::vector<tess_test::RgbaImage> images_;
  CImageWindowUI* viewer_ = nullptr;
};

TEST_F(ImageWindowTest, OpensOnTheDoubleClickedPictureAndStepsThroughTheList) {
  OpenOnThree();
  EXPECT_TRUE(viewer_->IsWindowVisible());
  EXPECT_TRUE(Shows(viewer_->RenderPicture(), images_[0]));
  viewer_->Press("next");
  EXPECT_TRUE(Shows(viewer_->RenderPicture(), images_[1]));
  QTest::keyClick(tess_test::FindControlWidget(viewer_->m_PaintManager.GetPaintDC(), "bigimage"), Qt::Key_Down);
  EXPECT_TRUE(Shows(viewer_->RenderPicture(), images_[2]));
  viewer_->Press("next");  // nothing after the last
  EXPECT_EQ(thumbs_->CurrentIndex(), 2);
  EXPECT_TRUE(Shows(viewer_->RenderPicture(), images_[2]));
  viewer_->Press("lleft");
  EXPECT_TRUE(Shows(viewer_->RenderPicture(), images_[0]));
  viewer_->Press("closeXbtn");
  EXPECT_FALSE(viewer_->IsWindowVisible());
  thumbs_->DoubleClickItem(1);  // the same window comes back on the other picture
  EXPECT_EQ(thumbs_->Viewer(), viewer_);
  EXPECT_TRUE(viewer_->IsWindowVisible());
  EXPECT_TRUE(Shows(viewer_->RenderPicture(), images_[1]));
}

// Keys pressed on the picture and on the window around it: the arrows step, Escape keeps the
// viewer open on its picture, and the other keys change nothing.
TEST_F(ImageWindowTest, KeysStepAndEscapeKeepsTheViewer) {
  OpenOnThree();
  QWidget* window = viewer_->m_PaintManager.GetPaintDC();
  QWidget* picture = tess_test::FindControlWidget(window, "bigimage");
  ASSERT_NE(picture, nullptr);
  const HWND h = viewer_->GetHWND();
  const struct {
    QWidget* target;
    Qt::Key key;
    int shown;
  } cases[] = {{picture, Qt::Key_Right, 1},  {picture, Qt::Key_Right, 2},    {picture, Qt::Key_Right, 2},
               {picture, Qt::Key_Up, 0},     {picture, Qt::Key_Left, 0},     {picture, Qt::Key_Down, 2},
               {picture, Qt::Key_Left, 1},   {picture, Qt::Key_Return, 1},   {picture, Qt::Key_Delete, 1},
               {picture, Qt::Key_PageDown, 1}, {picture, Qt::Key_PageUp, 1}, {window, Qt::Key_Return, 1},
               {window, Qt::Key_Delete, 1},  {window, Qt::Key_PageDown, 1}};
  for (const auto& c : cases) {
    QTest::keyClick(c.target, c.key);
    EXPECT_EQ(thumbs_->CurrentIndex(), c.shown) << QKeySequence(c.key).toString().toStdString();
    EXPECT_TRUE(Shows(viewer_->RenderPicture(), images_[c.shown])) << QKeySequence(c.key).toString().toStdString();
  }
  for (QWidget* target : {picture, window}) {
    QTest::keyClick(target, Qt::Key_Escape);
    QCoreApplication::processEvents();
    ASSERT_EQ(FindWindowByHandle(h), viewer_) << "Escape destroyed the viewer";
    EXPECT_TRUE(viewer_->IsWindowVisible());
    EXPECT_TRUE(Shows(viewer_->RenderPicture(), images_[1]));
  }
}

// A clicked button holds the focus; the arrows pressed there still step through the pictures.
TEST_F(ImageWindowTest, TheArrowsStepWhicheverButtonHasTheFocus) {
  OpenOnThree();
  QWidget* window = viewer_->m_PaintManager.GetPaintDC();
  const RECT rc = viewer_->GetWindowRect();
  const POINT right_edge{rc.width() - 10, rc.height() / 2}, top_edge{rc.width() / 2, 10};
  const struct {
    const char* button;
    POINT band;  // where the pointer shows the button
    Qt::Key key;
    int shown;
  } cases[] = {{"next", right_edge, Qt::Key_Right, 1}, {"next", right_edge, Qt::Key_Right, 2},
               {"iprev", top_edge, Qt::Key_Left, 1},   {"lleft", top_edge, Qt::Key_Up, 0},
               {"inext", top_edge, Qt::Key_Down, 2},   {"closeXbtn", top_edge, Qt::Key_Left, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    viewer_->RevealAt(c.band);
    QWidget* button = tess_test::FindControlWidget(window, c.button);
    ASSERT_NE(button, nullptr);
    QTest::keyClick(button, c.key);
    EXPECT_EQ(thumbs_->CurrentIndex(), c.shown);
    EXPECT_TRUE(Shows(viewer_->RenderPicture(), images_[size_t(c.shown)]));
  }
  EXPECT_TRUE(viewer_->IsWindowVisible());
}

// The buttons pressed with the mouse, in the band that shows them: each reaches its handler.
TEST_F(ImageWindowTest, ClickedButtonsStepAndClose) {
  OpenOnThree();
  QWidget* window = viewer_->m_PaintManager.GetPaintDC();
  RECT rc = viewer_->GetWindowRect();
  const POINT right_edge{rc.width() - 10, rc.height() / 2}, top_edge{rc.width() / 2, 10};
  struct Case {
    const char* button;
    POINT band;
    int shown;
  } cases[] = {{"next", right_edge, 1}, {"iright", top_edge, 2}, {"iprev", top_edge, 1}, {"lleft", top_edge, 0}};
  for (const Case& c : cases) {
    viewer_->RevealAt(c.band);
    tess_test::Click(window, c.button);
    EXPECT_TRUE(Shows(viewer_->RenderPicture(), images_[c.shown])) << c.button;
  }
  viewer_->RevealAt(top_edge);
  tess_test::Click(window, "closeXbtn");
  EXPECT_FALSE(viewer_->IsWindowVisible());
}

TEST_F(ImageWindowTest, ZoomPanAndRotate) {
  OpenOnThree();
  viewer_->RenderPicture();  // the first paint fits the picture
  float before = viewer_->View().scale;
  viewer_->OnDirectWheel(1, {100, 100});
  EXPECT_GT(viewer_->View().scale, before);
  EXPECT_EQ(viewer_->RatioText(), FormatText("%d%%", int(viewer_->View().scale * 100)));
  viewer_->OnDirectWheel(-1, {100, 100});
  EXPECT_FLOAT_EQ(viewer_->View().scale, before);

  // Dragging a picture that fits counts from 0, never from the centred -1, and never goes
  // below 0; the next paint puts it back in the middle.
  viewer_->OnDirectMouse(CImageWindowUI::kDown, {40, 45});
  viewer_->OnDirectMouse(CImageWindowUI::kMove, {50, 50});
  EXPECT_EQ(viewer_->ScrollX(), 0);
  EXPECT_EQ(viewer_->ScrollY(), 0);
  viewer_->OnDirectMouse(CImageWindowUI::kMove, {40, 45});
  EXPECT_EQ(viewer_->ScrollX(), 10);
  EXPECT_EQ(viewer_->ScrollY(), 5);
  viewer_->OnDirectMouse(CImageWindowUI::kUp, {40, 45});
  viewer_->RenderPicture();
  EXPECT_EQ(viewer_->ScrollX(), -1);
  EXPECT_EQ(viewer_->ScrollY(), -1);

  viewer_->Press("lrotat");
  EXPECT_EQ(viewer_->View().picture->Width(), 150);
  EXPECT_EQ(viewer_->View().picture->Height(), 200);
  tess_test::RgbaImage turned(150, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 150; ++x) turned.at(x, y) = images_[0].at(199 - y, x);
  EXPECT_TRUE(Shows(viewer_->RenderPicture(), turned));
}

TEST_F(ImageWindowTest, AWheelOverAPictureThatDidNotDecodeChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenBrokenAndGood());
  thumbs_->DoubleClickItem(0);  // broken.png
  viewer_ = thumbs_->Viewer();
  ASSERT_NE(viewer_, nullptr);
  viewer_->OnDirectWheel(1, {10, 10});
  EXPECT_EQ(viewer_->RatioText(), "");
  EXPECT_EQ(viewer_->ScrollX(), -1);
}

// A picture that does not decode says so over the black area and in the status line; the
// next good picture clears the text and gives its size.
TEST_F(ImageWindowTest, ADamagedPictureSaysSoInTheViewerAndTheStatusLine) {
  ASSERT_NO_FATAL_FAILURE(OpenBrokenAndGood());
  ASSERT_TRUE(RunUntil([&] { return thumbs_->IsItemDamaged(0) && thumbs_->IsCached(1); }));
  EXPECT_FALSE(thumbs_->IsItemDamaged(1));

  std::string info;
  sigc::connection c = SigThumbInfo.connect([&](const char* text) { info = text; });
  const std::string damaged = CPacketUI::GetString("ImageThumb\\ImageDamaged");
  ASSERT_FALSE(damaged.empty());
  const char* damaged_info = CPacketUI::GetString("ImageThumb\\DamagedInfo");
  ASSERT_NE(damaged_info, nullptr);
  const auto megabytes = [&](int i) { return double(std::filesystem::file_size(tree_->GetPath(i))) / 1048576.0; };
  thumbs_->DoubleClickItem(0);
  viewer_ = thumbs_->Viewer();
  ASSERT_NE(viewer_, nullptr);
  CControlUI* note = viewer_->m_PaintManager.FindControl("imgdamaged");
  ASSERT_NE(note, nullptr);
  const struct {
    const char* press;  // null: as opened
    std::string note, info;
  } steps[] = {
      {nullptr, damaged, FormatText(damaged_info, megabytes(0), tree_->GetPath(0))},
      {"next", "", FormatText(CPacketUI::GetString("ImageThumb\\ImageInfo"), 20, 20,
                              megabytes(1), tree_->GetPath(1))},
      {"prev", damaged, FormatText(damaged_info, megabytes(0), tree_->GetPath(0))},
  };
  for (const auto& step : steps) {
    if (step.press) viewer_->Press(step.press);
    EXPECT_EQ(note->GetText(), step.note) << (step.press ? step.press : "open");
    EXPECT_EQ(info, step.info) << (step.press ? step.press : "open");
  }
  c.disconnect();
}

TEST_F(ImageWindowTest, SlideshowAndEveryTransitionRunOnTheFakeClock) {
  OpenOnThree();
  tess_test::ScopedFakeClock clock;
  auto run_for = [&](int ms) {
    for (int t = 0; t < ms; t += 10) {
      clock.Advance(10);
      RunDueTimers();
    }
  };
  viewer_->Press("ieffxdisable");
  viewer_->Press("iplay");
  ASSERT_TRUE(viewer_->SlideshowOn());
  run_for(1990);
  EXPECT_EQ(thumbs_->CurrentIndex(), 0);
  run_for(20);
  EXPECT_EQ(thumbs_->CurrentIndex(), 1);
  EXPECT_TRUE(Shows(viewer_->RenderPicture(), images_[1]));
  run_for(4100);  // the last picture, then the end of the list ends the slideshow
  EXPECT_EQ(thumbs_->CurrentIndex(), 2);
  EXPECT_FALSE(viewer_->SlideshowOn());

  // Each transition draws its steps and ends on the new picture's own pixels.
  for (int effect = 1; effect <= 15; ++effect) {
    tess::ImageView_SelectEffect(effect, viewer_->View());
    int to = effect % 2;
    viewer_->ShowPicture(thumbs_->GetItemCount() ? tree_->GetPath(to) : nullptr);
    EXPECT_NE(viewer_->View().animation_kind, 0) << effect;
    run_for(10000);
    EXPECT_TRUE(Shows(viewer_->RenderPicture(), images_[size_t(to)])) << effect;
  }

  // Faster stops at half a second, slower has no bound; losing the focus stops the show.
  std::vector<int> faster;
  for (int i = 0; i < 5; ++i) {
    viewer_->Press("ifast");
    faster.push_back(viewer_->Interval());
  }
  EXPECT_EQ(faster, (std::vector<int>{1500, 1000, 500, 500, 500}));
  for (int i = 0; i < 20; ++i) viewer_->Press("islow");
  EXPECT_EQ(viewer_->Interval(), 10500);
  viewer_->Press("iplay");
  viewer_->OnKillFocus();
  EXPECT_FALSE(viewer_->SlideshowOn());
}

// A picture of three frames of 100 ms loops five times in a slideshow; the next picture comes
// 10 ms after the fifth loop, before the slideshow's own interval.
TEST_F(ImageWindowTest, AnAnimatedPictureLoopsFiveTimesInASlideshowThenTheNextFollows) {
  OpenBrowser();
  std::vector<tess_test::GifFrame> frames;
  for (uint8_t i = 0; i < 3; ++i) {
    tess_test::GifFrame f;
    f.width = 8;
    f.height = 8;
    f.indices.assign(64, i);
    f.delay = 10;
    frames.push_back(f);
  }
  work_.Write("anim/a.gif", tess_test::MakeGif(8, 8, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, frames));
  work_.Write("anim/b.png", tess_test::MakePng(tess_test::PatternImage(20, 20)));
  OpenFolder("anim", 2);
  tess_test::ScopedFakeClock clock;
  viewer_->Press("ieffxdisable");
  viewer_->ShowPicture(tree_->GetPath(0));  // its frames now step on the fake clock
  viewer_->Press("iplay");
  int at = 0;
  auto run_to = [&](int ms) {
    for (; at < ms; at += 10) {
      clock.Advance(10);
      RunDueTimers();
    }
  };
  run_to(1500);
  EXPECT_EQ(thumbs_->CurrentIndex(), 0);
  run_to(1510);
  EXPECT_EQ(thumbs_->CurrentIndex(), 1);
}

// While the button is held, bulge and pinch grow every 150 ms and the water moves every 30 ms.
TEST_F(ImageWindowTest, TheMouseToolsTickAtTheirOwnPace) {
  OpenOnThree();
  tess_test::ScopedFakeClock clock;
  auto same = [](const tess::Canvas& a, const tess::Canvas& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
    return true;
  };
  const std::pair<std::string, int> tools[] = {{"warpin", 150}, {"warpout", 150}, {"ripper", 30}};
  for (const auto& [tool, ms] : tools) {
    SCOPED_TRACE(tool);
    ASSERT_TRUE(viewer_->Press(tool));
    const tess::Canvas shown = viewer_->RenderPicture();
    const POINT middle{shown.width() / 2, shown.height() / 2};
    viewer_->OnDirectMouse(CImageWindowUI::kDown, middle);
    const tess::Canvas held = viewer_->RenderPicture();
    clock.Advance(uint64_t(ms - 1));
    RunDueTimers();
    EXPECT_TRUE(same(viewer_->RenderPicture(), held));
    clock.Advance(1);
    RunDueTimers();
    EXPECT_FALSE(same(viewer_->RenderPicture(), held));
    viewer_->OnDirectMouse(CImageWindowUI::kUp, middle);
    viewer_->Press("disable" + tool);
  }
}

TEST_F(ImageWindowTest, AFlipDuringABulgeKeepsTheBulgedPixelsAndEndsTheTool) {
  OpenOnThree();
  tess_test::ScopedFakeClock clock;
  viewer_->RenderPicture();
  viewer_->Press("warpin");
  ASSERT_EQ(viewer_->Tool(), 2);
  // Press in the middle of the picture and let the bulge grow on the tool's timer.
  tess::Canvas dc = viewer_->RenderPicture();
  POINT middle{dc.width() / 2, dc.height() / 2};
  viewer_->OnDirectMouse(CImageWindowUI::kDown, middle);
  for (int i = 0; i < 10; ++i) {
    clock.Advance(150);
    RunDueTimers();
  }
  viewer_->Press("hflip");
  EXPECT_EQ(viewer_->Tool(), 0);
  // Upside down, and the middle no longer the original's middle; the corners are untouched.
  const tess::Picture& pic = *viewer_->View().picture;
  const tess_test::RgbaImage& original = images_[0];
  auto same = [&](int x, int y_from_top) {
    tess::RgbQuad q = pic.GetPixelColor(x, y_from_top, false);  // flipped: bottom row = top row
    const tess_test::Rgba& o = original.at(x, y_from_top);
    return q.red == o.r && q.green == o.g && q.blue == o.b;
  };
  EXPECT_TRUE(same(2, 2));
  EXPECT_TRUE(same(197, 147));
  int moved = 0;
  for (int y = 60; y < 90; ++y)
    for (int x = 85; x < 115; ++x) moved += !same(x, y);
  EXPECT_GT(moved, 100);
}

TEST_F(ImageWindowTest, SavedCopiesGoToTheDownloadFolderAndOnlyTheFirstOpensIt) {
  OpenOnThree();
  std::string downloads = (work_.path() / "downloads").string();
  std::filesystem::create_directories(downloads);
  ASSERT_NE(SetDownloadFolder(downloads.c_str()), nullptr);
  tess_test::SetWallSeconds([]() -> std::int64_t { return 1717243383; });
  std::string first = viewer_->SaveCopy();
  std::string second = viewer_->SaveCopy();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);  // the same second: a free name, never the first copy overwritten
  EXPECT_EQ(first, downloads + "/1717243383_a.png");  // named for the process clock's second
  std::string bytes = tess_test::TempDir::Read(first);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(uint8_t(bytes[0]), 0xFF);
  EXPECT_EQ(uint8_t(bytes[1]), 0xD8);
  EXPECT_EQ(g_shown.size(), 1u);
}

TEST_F(ImageWindowTest, EdgeBandsRevealTheirControls) {
  OpenOnThree();
  RECT rc = viewer_->GetWindowRect();
  int w = rc.width(), h = rc.height();
  struct Case {
    POINT at;
    bool prev, next, tools, menu, close, max;
  } cases[] = {
      {{74, h / 2}, true, false, false, false, false, true},
      {{75, h / 2}, true, false, false, false, false, true},
      {{76, h / 2}, false, false, false, false, false, false},
      {{w - 75, h / 2}, false, true, false, false, true, false},
      {{w / 2, 75}, false, false, true, false, true, true},
      {{w / 2, 76}, false, false, false, false, false, false},
      {{w / 2, h - 75}, false, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    viewer_->RevealAt(c.at);
    std::string at = std::to_string(c.at.x) + "," + std::to_string(c.at.y);
    EXPECT_EQ(viewer_->IsShown("prev"), c.prev) << at;
    EXPECT_EQ(viewer_->IsShown("next"), c.next) << at;
    EXPECT_EQ(viewer_->IsShown("ioperator"), c.tools) << at;
    EXPECT_EQ(viewer_->IsShown("imenu"), c.menu) << at;
    EXPECT_EQ(viewer_->IsShown("closeXbtn"), c.close) << at;
    EXPECT_EQ(viewer_->IsShown("maxXbtn"), c.max) << at;
    EXPECT_FALSE(viewer_->IsShown("restoreXbtn")) << at;
  }
}

// "lock" sits over the picture's bottom left corner, shown in the left and the bottom band; a
// click on it keeps every button around the picture shown wherever the pointer goes, and
// "unlock" hands them back to the pointer.
TEST_F(ImageWindowTest, TheLockKeepsTheButtonsShownUntilUnlocked) {
  OpenOnThree();
  QWidget* host = viewer_->m_PaintManager.GetPaintDC();
  QWidget* corner = tess_test::FindControlWidget(host, "translayout");
  ASSERT_NE(corner, nullptr);
  for (const char* name : {"lock", "unlock"}) {
    QWidget* button = tess_test::FindControlWidget(host, name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_TRUE(corner->isAncestorOf(button)) << name;
  }
  const RECT rc = viewer_->GetWindowRect();
  const int w = rc.width(), h = rc.height();
  const POINT left{40, h / 2}, bottom{w / 2, h - 40}, middle{w / 2, h / 2};
  const char* const kBands[] = {"prev", "next", "ioperator", "imenu", "closeXbtn", "setting", "maxXbtn"};
  const auto shown = [&](std::initializer_list<const char*> names) {
    std::string out;
    for (const char* name : names) out += viewer_->IsShown(name) ? std::string(name) + " " : "";
    return out;
  };
  const auto all_bands = [&] {
    std::string out;
    for (const char* name : kBands) out += viewer_->IsShown(name) ? std::string(name) + " " : "";
    return out;
  };
  viewer_->RevealAt(middle);
  EXPECT_EQ(shown({"lock", "unlock"}), "");
  viewer_->RevealAt(bottom);
  EXPECT_EQ(shown({"lock", "unlock"}), "lock ");
  viewer_->RevealAt(left);
  EXPECT_EQ(shown({"lock", "unlock"}), "lock ");

  tess_test::Click(host, "lock");
  EXPECT_EQ(shown({"lock", "unlock"}), "unlock ");
  EXPECT_EQ(all_bands(), "prev next ioperator imenu closeXbtn setting maxXbtn ");
  for (POINT at : {middle, bottom, POINT{w - 40, 40}}) {
    viewer_->RevealAt(at);
    EXPECT_EQ(all_bands(), "prev next ioperator imenu closeXbtn setting maxXbtn ");
    EXPECT_EQ(shown({"lock", "unlock"}), "unlock ");
  }
  // Unlocked, the buttons follow the pointer again from where it clicked.
  tess_test::Click(host, "unlock");
  EXPECT_EQ(shown({"lock", "unlock", "next", "ioperator"}), "lock ");
  viewer_->RevealAt(middle);
  EXPECT_EQ(all_bands(), "");
  EXPECT_EQ(shown({"lock", "unlock"}), "");
  viewer_->RevealAt(left);
  EXPECT_EQ(all_bands(), "prev maxXbtn ");
  EXPECT_EQ(shown({"lock", "unlock"}), "lock ");
}

// The viewer is moved by dragging it anywhere but its buttons and a picture that a press works
// on (a mouse tool's, or one zoomed to scroll); over the picture the cursor shows what a press
// does.
TEST_F(ImageWindowTest, DraggingThePictureTheBlackAreaOrTheEmptyToolRowMovesTheViewer) {
  OpenOnThree();
  QWidget* host = viewer_->m_PaintManager.GetPaintDC();
  ASSERT_TRUE(QTest::qWaitForWindowActive(host));
  auto centre_of = [host](const char* name) {
    QWidget* w = tess_test::FindControlWidget(host, name);
    return w ? w->mapTo(host, w->rect().center()) : QPoint();
  };
  struct Case {
    const char* what;
    const char* tool;  // pressed first, and off again afterwards
    std::function<QPoint()> at;
    bool moves;
    Qt::CursorShape cursor;  // over the point before the press
  } cases[] = {
      {"the picture", nullptr, [&] { return centre_of("bigimage"); }, true, Qt::PointingHandCursor},
      {"the black area", nullptr, [&] { return tess_test::FindControlWidget(host, "bigimage")->mapTo(host, QPoint(80, 80)); },
       true, Qt::PointingHandCursor},
      {"the empty tool row", nullptr, [&] { return centre_of("maxXbtn") - QPoint(30, 0); }, true, Qt::ArrowCursor},
      {"a button", nullptr, [&] { return centre_of("ifast"); }, false, Qt::ArrowCursor},
      {"the water tool's picture", "ripper", [&] { return centre_of("bigimage"); }, false, Qt::CrossCursor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.tool) ASSERT_TRUE(viewer_->Press(c.tool));
    // The pointer comes to the point first: the bands it is in show their controls.
    viewer_->RevealAt({c.at().x(), c.at().y()});
    QApplication::processEvents();
    if (host->layout()) host->layout()->activate();
    const QPoint start = host->mapToGlobal(c.at());
    QWidget* under = host->childAt(c.at());
    ASSERT_NE(under, nullptr);
    auto to = [under](QPoint global) { return under->mapFromGlobal(global); };
    // A move without a button, as the desktop sends it to the widget under the pointer.
    QMouseEvent hover(QEvent::MouseMove, to(start), start, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(under, &hover);
    EXPECT_EQ(host->cursor().shape(), c.cursor);
    const RECT before = viewer_->GetWindowRect();
    QTest::mousePress(under, Qt::LeftButton, {}, to(start));
    QTest::mouseMove(under, to(start + QPoint(30, 20)));
    QTest::mouseMove(under, to(start + QPoint(60, 40)));
    QTest::mouseRelease(under, Qt::LeftButton, {}, to(start + QPoint(60, 40)));
    const RECT after = viewer_->GetWindowRect();
    EXPECT_EQ(after.left - before.left, c.moves ? 60 : 0);
    EXPECT_EQ(after.top - before.top, c.moves ? 40 : 0);
    EXPECT_EQ(after.width(), before.width());
    if (c.tool) viewer_->Press(std::string("disable") + c.tool);
  }
}

// The zoom shows over the picture wherever the pointer is, not only in the tool band.
TEST_F(ImageWindowTest, TheZoomPercentageShowsWhileThePointerIsOverThePicture) {
  OpenOnThree();
  QWidget* window = viewer_->m_PaintManager.GetPaintDC();
  QWidget* ratio = tess_test::FindControlWidget(window, "imgratio");
  ASSERT_NE(ratio, nullptr);
  tess::Canvas dc = viewer_->RenderPicture();
  const POINT middle{dc.width() / 2, dc.height() / 2};
  RECT at = viewer_->Picture()->GetPos();
  viewer_->RevealAt({middle.x + at.left, middle.y + at.top});
  viewer_->OnDirectWheel(1, middle);
  EXPECT_TRUE(ratio->isVisible());
  EXPECT_EQ(viewer_->RatioText(), FormatText("%d%%", int(viewer_->View().scale * 100)));
}

// The skin's four corner pictures mark the window's corners once the picture reaches them.
TEST_F(ImageWindowTest, CornerPicturesAreDrawnWhenThePictureFillsTheCorners) {
  OpenOnThree();
  for (const auto& corner : viewer_->View().corners) ASSERT_NE(corner, nullptr);
  tess::Canvas fitted = viewer_->RenderPicture();
  EXPECT_EQ(fitted.Pixel(1, 1) & 0xFFFFFF, 0u);  // black around a picture that fits
  for (int i = 0; i < 50; ++i) viewer_->OnDirectWheel(1, {10, 10});
  tess::Canvas zoomed = viewer_->RenderPicture();
  const int w = zoomed.width(), h = zoomed.height();
  for (auto [x, y] : {std::pair{1, 1}, {w - 2, 1}, {1, h - 2}, {w - 2, h - 2}})
    EXPECT_EQ(zoomed.Pixel(x, y) & 0xFFFFFF, 0xC8C8C8u) << x << "," << y;
}

// "Clear" in full screen lets the desktop show around the picture (the pixels the window
// paints there are transparent) and frames the picture area; "Solid" brings the black back.
TEST_F(ImageWindowTest, ClearAndSolidChangeWhatTheFullScreenViewerPaints) {
  OpenOnThree();
  QWidget* area = viewer_->Picture()->GetWidget();
  auto painted = [&] { return area->grab().toImage().convertToFormat(QImage::Format_ARGB32); };
  QImage solid = painted();
  EXPECT_EQ(qAlpha(solid.pixel(3, 3)), 255);

  viewer_->Press("maxXbtn");
  ASSERT_TRUE(RunUntil([&] { return viewer_->IsMaxWindow(); }));
  viewer_->Press("brush");
  QImage clear = painted();
  EXPECT_EQ(qAlpha(clear.pixel(3, 3)), 0);                      // the desktop shows through
  EXPECT_EQ(clear.pixel(0, 3) & 0xFFFFFF, 0xC8C8C8u);          // the frame
  EXPECT_EQ(qAlpha(clear.pixel(clear.width() / 2, clear.height() / 2)), 255);  // the picture
  viewer_->Press("transparent");
  QImage again = painted();
  EXPECT_EQ(again.pixel(3, 3), 0xFF000000u);
  viewer_->Press("restoreXbtn");
}

// A large JPEG opens decoded only as far as the window shows it; zoom, rotation and a saved
// copy get every pixel, and the zoom shown continues from the fitted size.
TEST_F(ImageWindowTest, ALargeJpegOpensReducedAndZoomRotationAndSaveUseTheWholePicture) {
  OpenBrowser();
  work_.Write("big/a.jpg", tess_test::MakeJpeg(tess_test::PatternImage(2400, 1600, 5), 90));
  work_.Write("big/b.jpg", tess_test::MakeJpeg(tess_test::PatternImage(2400, 1600, 9), 90));
  OpenFolder("big", 2);
  tess::Canvas dc = viewer_->RenderPicture();
  const int reduced = viewer_->View().picture->Width();
  EXPECT_LT(reduced, 2400);
  EXPECT_GE(reduced, std::min(dc.width(), dc.height() * 3 / 2));  // it still covers what is shown
  const float fitted = viewer_->View().scale * float(reduced) / 2400.f;

  viewer_->OnDirectWheel(1, {dc.width() / 2, dc.height() / 2});
  EXPECT_EQ(viewer_->View().picture->Width(), 2400);
  EXPECT_GT(viewer_->View().scale, fitted);
  EXPECT_LE(viewer_->View().scale, fitted + 0.1f + 0.001f);  // one step on from the fitted scale
  EXPECT_EQ(viewer_->RatioText(), FormatText("%d%%", int(viewer_->View().scale * 100)));

  std::string downloads = (work_.path() / "downloads").string();
  std::filesystem::create_directories(downloads);
  ASSERT_NE(SetDownloadFolder(downloads.c_str()), nullptr);
  viewer_->Press("next");
  ASSERT_LT(viewer_->View().picture->Width(), 2400);
  std::string saved = viewer_->SaveCopy();
  ASSERT_FALSE(saved.empty());
  tess::Picture copy;
  std::string bytes = tess_test::TempDir::Read(saved);
  ASSERT_TRUE(copy.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), tess::kPictureJpeg));
  EXPECT_EQ(copy.Width(), 2400);
  EXPECT_EQ(copy.Height(), 1600);

  viewer_->Press("prev");
  ASSERT_LT(viewer_->View().picture->Width(), 2400);
  viewer_->Press("rotatR");
  EXPECT_EQ(viewer_->View().picture->Width(), 1600);
  EXPECT_EQ(viewer_->View().picture->Height(), 2400);
}

TEST(SavedCopyPathTest, NamesComeFromTheLastPartAndStayInTheFolder) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/pics/a.jpg", "/dl/77_a.jpg"},
      {"<direct&:=/x/set.zip>inner\\b.jpg>?<7", "/dl/77_b.jpg"},  // no archive index
      {"<direct@:=/x/g.db>f\\c?d*.png", "/dl/77_cd.png"},
      {"/pics/..", ""},
      {"/pics/<>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SavedCopyPath("/dl", 77, c.path), c.expected) << c.path;
}

}  // namespace
