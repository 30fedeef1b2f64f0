// The picture viewer opened from the thumbnail list over a snap of real pictures: what it
// draws, zoom, panning, rotation, the slideshow and every transition on the fake clock, and
// saved copies.
#include <gtest/gtest.h>

#include <fstream>

#include "imaging/transitions.h"
#include "platform/os/app_settings.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/desktop_services.h"
#include "platform/ui/ui_timers.h"
#include "support/fake_clock.h"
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
  void TearDown() override {
    SetDesktopLauncher({});
    BrowseTest::TearDown();
  }

  // Three 200 x 150 pictures a, b, c with their own patterns, shown in the list.
  void OpenOnThree() {
    OpenBrowser();
    for (int i = 0; i < 3; ++i) {
      images_.push_back(tess_test::PatternImage(200, 150, 7 * i + 1));
      work_.Write(std::string("three/") + char('a' + i) + ".png", tess_test::MakePng(images_.back()));
    }
    VNode* snap = MakeSnap((work_.path() / "three").string());
    ASSERT_NE(snap, nullptr);
    tree_->ClickItem(tree_->ItemOf(snap));
    ASSERT_EQ(thumbs_->GetItemCount(), 3);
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
  EXPECT_TRUE(viewer_->OnDirectKey(0x01000015));  // down: the last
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

TEST_F(ImageWindowTest, ZoomPanAndRotate) {
  OpenOnThree();
  viewer_->RenderPicture();  // the first paint fits the picture
  float before = viewer_->View().scale;
  viewer_->OnDirectWheel(1, {100, 100});
  EXPECT_GT(viewer_->View().scale, before);
  EXPECT_EQ(viewer_->RatioText(), FormatText("%d%%", int(viewer_->View().scale * 100)));
  viewer_->OnDirectWheel(-1, {100, 100});
  EXPECT_FLOAT_EQ(viewer_->View().scale, before);

  // Dragging a picture that fits scrolls to 0; the next paint puts it back in the middle.
  viewer_->OnDirectMouse(CImageWindowUI::kDown, {50, 50});
  viewer_->OnDirectMouse(CImageWindowUI::kMove, {40, 45});
  EXPECT_GE(viewer_->ScrollX(), 0);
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
  OpenBrowser();
  work_.Write("bad/broken.png", "\x89PNG\r\n\x1a\n but nothing more");
  work_.Write("bad/good.png", tess_test::MakePng(tess_test::PatternImage(20, 20)));
  VNode* snap = MakeSnap((work_.path() / "bad").string());
  ASSERT_NE(snap, nullptr);
  tree_->ClickItem(tree_->ItemOf(snap));
  ASSERT_EQ(thumbs_->GetItemCount(), 2);
  thumbs_->DoubleClickItem(0);  // broken.png
  viewer_ = thumbs_->Viewer();
  ASSERT_NE(viewer_, nullptr);
  viewer_->OnDirectWheel(1, {10, 10});
  EXPECT_EQ(viewer_->RatioText(), "");
  EXPECT_EQ(viewer_->ScrollX(), -1);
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
  for (int i = 0; i < 5; ++i) viewer_->Press("ifast");
  EXPECT_EQ(viewer_->Interval(), 500);
  for (int i = 0; i < 20; ++i) viewer_->Press("islow");
  EXPECT_EQ(viewer_->Interval(), 10500);
  viewer_->Press("iplay");
  viewer_->OnKillFocus();
  EXPECT_FALSE(viewer_->SlideshowOn());
}

TEST_F(ImageWindowTest, SavedCopiesGoToTheDownloadFolderAndOnlyTheFirstOpensIt) {
  OpenOnThree();
  std::string downloads = (work_.path() / "downloads").string();
  std::filesystem::create_directories(downloads);
  ASSERT_NE(SetDownloadFolder(downloads.c_str()), nullptr);
  std::string first = viewer_->SaveCopy();
  std::string second = viewer_->SaveCopy();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);  // the same second: a free name, never the first copy overwritten
  EXPECT_EQ(first.rfind(downloads + "/", 0), 0u);
  EXPECT_NE(first.find("_a.png"), std::string::npos) << first;
  std::string bytes = tess_test::TempDir::Read(first);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(uint8_t(bytes[0]), 0xFF);
  EXPECT_EQ(uint8_t(bytes[1]), 0xD8);
  EXPECT_EQ(g_shown.size(), 1u);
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
