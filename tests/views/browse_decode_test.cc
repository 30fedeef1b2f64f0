// Decoding off the user-interface thread while browsing: the viewer's first zoom of a picture
// shown reduced, and thumbnails made on several threads and held across size switches and
// lists.
#include <QApplication>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "platform/toolkit/text_format.h"
#include "views/browse_fixture.h"
#include "views/image_window.h"

using namespace DuiLib;
using browse_test::BrowseTest;
using browse_test::RunUntil;

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00;

bool Near(uint32_t pixel, uint32_t colour) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(int((pixel >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) > 40) return false;
  return true;
}

// Where a row of the drawn picture turns from red to green; -1 when it does not.
int RedToGreen(const tess::Canvas& dc, int y) {
  for (int x = 1; x < dc.width(); ++x)
    if (Near(dc.Pixel(x - 1, y), kRed) && Near(dc.Pixel(x, y), kGreen)) return x;
  return -1;
}

class BrowseDecodeTest : public BrowseTest {
 protected:
  CImageWindowUI* OpenViewer(const std::string& folder, int pictures) {
    VNode* snap = MakeSnap((work_.path() / folder).string());
    if (!snap) return nullptr;
    tree_->ClickItem(tree_->ItemOf(snap));
    if (thumbs_->GetItemCount() != pictures) return nullptr;
    thumbs_->DoubleClickItem(0);
    return thumbs_->Viewer();
  }

  // Every cell in sight was tried; none of them failed.
  bool PageMade() {
    int first = 0, last = -1;
    if (!thumbs_->GetVisibleRange(&first, &last)) return false;
    for (int i = first; i <= last; ++i)
      if (!thumbs_->IsCached(i) && !thumbs_->IsItemDamaged(i)) return false;
    return true;
  }
  bool NoneDamaged() {
    for (int i = 0; i < thumbs_->GetItemCount(); ++i)
      if (thumbs_->IsItemDamaged(i)) return false;
    return true;
  }
};

// The wheel's first turn over a large JPEG opened reduced is drawn from the reduced picture at
// once, where the whole picture will be drawn; the whole picture is decoded on another thread
// and takes its place without moving anything.
TEST_F(BrowseDecodeTest, TheFirstZoomOfAReducedJpegShowsAtOnceAndTheWholePictureFollows) {
  OpenBrowser();
  // Wide enough to be fitted by its width in any window, so that a zoom overhangs left and right.
  tess_test::RgbaImage halves(4000, 1000);
  for (int y = 0; y < halves.height; ++y)
    for (int x = 0; x < halves.width; ++x)
      halves.at(x, y) = x < 2000 ? tess_test::Rgba{255, 0, 0, 255} : tess_test::Rgba{0, 255, 0, 255};
  work_.Write("big/a.jpg", tess_test::MakeJpeg(halves, 90));
  CImageWindowUI* viewer = OpenViewer("big", 1);
  ASSERT_NE(viewer, nullptr);
  tess::Canvas fitted = viewer->RenderPicture();
  const int reduced = viewer->View().picture->Width();
  ASSERT_LT(reduced, 4000);
  const float fitted_scale = viewer->View().scale;
  const int row = fitted.height() / 2;
  const int fitted_edge = RedToGreen(fitted, row);
  ASSERT_GT(fitted_edge, 0);

  QWidget* area = tess_test::FindControlWidget(viewer->m_PaintManager.GetPaintDC(), "bigimage");
  ASSERT_NE(area, nullptr);
  const QPointF at(area->width() / 4.0, area->height() / 4.0);
  QWheelEvent turn(at, area->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                   false);
  QApplication::sendEvent(area, &turn);
  EXPECT_EQ(viewer->View().picture->Width(), reduced);  // the wheel did not wait for a decode
  const float zoomed = viewer->View().scale;
  EXPECT_GT(zoomed, fitted_scale);
  EXPECT_LE(zoomed, fitted_scale + 0.1f + 0.001f);  // one step on from the fitted scale
  const std::string ratio = viewer->RatioText();
  EXPECT_EQ(ratio, FormatText("%d%%", int(zoomed * 100)));
  const int first_edge = RedToGreen(viewer->RenderPicture(), row);
  ASSERT_GT(first_edge, 0);
  EXPECT_NE(first_edge, fitted_edge);

  ASSERT_TRUE(RunUntil([&] { return viewer->View().picture->Width() == 4000; }));
  EXPECT_FLOAT_EQ(viewer->View().scale, zoomed);
  EXPECT_EQ(viewer->RatioText(), ratio);
  EXPECT_NEAR(RedToGreen(viewer->RenderPicture(), row), first_edge, 1);

  // The next turn goes on from the whole picture.
  QApplication::sendEvent(area, &turn);
  EXPECT_NEAR(viewer->View().scale, zoomed + 0.1f, 0.001f);
}

// The whole decode of a picture left for another before it arrived is not shown in its place.
TEST_F(BrowseDecodeTest, AWholeDecodeOfAPictureLeftBehindIsDropped) {
  OpenBrowser();
  work_.Write("two/a.jpg", tess_test::MakeJpeg(tess_test::PatternImage(4000, 1000, 1), 90));
  work_.Write("two/b.jpg", tess_test::MakeJpeg(tess_test::PatternImage(3000, 1000, 2), 90));
  CImageWindowUI* viewer = OpenViewer("two", 2);
  ASSERT_NE(viewer, nullptr);
  viewer->RenderPicture();
  ASSERT_TRUE(viewer->View().shown_reduced);
  viewer->OnDirectWheel(1, {10, 10});
  viewer->Press("next");
  viewer->RenderPicture();
  ASSERT_TRUE(viewer->View().shown_reduced);
  viewer->OnDirectWheel(1, {10, 10});
  ASSERT_TRUE(RunUntil([&] { return !viewer->View().shown_reduced; }));
  EXPECT_EQ(viewer->View().picture->Width(), 3000);
}

// Thumbnails once made are drawn again at another size and on another visit of the list
// without reading the files again (they are gone from the disk here); a refresh, which says
// the files changed, lets them go.
TEST_F(BrowseDecodeTest, HeldThumbnailsAreDrawnAgainAfterASizeSwitchAndAnotherVisit) {
  OpenBrowser();
  std::string first = PictureFolder("first", 8, 400);
  PictureFolder("second", 2, 40);
  VNode* a = MakeSnap(first);
  VNode* b = MakeSnap((work_.path() / "second").string());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  tree_->ClickItem(tree_->ItemOf(a));
  ASSERT_TRUE(RunUntil([&] { return PageMade(); }));
  ASSERT_TRUE(NoneDamaged());
  int w = 0, h = 0;
  ASSERT_TRUE(thumbs_->GetItemOrigResolution(0, &w, &h));
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  std::filesystem::remove_all(first);

  SigThumbSizeMode.emit(1);
  ASSERT_TRUE(RunUntil([&] { return PageMade(); }));
  EXPECT_TRUE(NoneDamaged());
  ASSERT_TRUE(thumbs_->GetItemOrigResolution(0, &w, &h));
  EXPECT_EQ(w, 400);

  tree_->ClickItem(tree_->ItemOf(b));
  ASSERT_TRUE(RunUntil([&] { return PageMade(); }));
  SigThumbSizeMode.emit(2);
  tree_->ClickItem(tree_->ItemOf(a));
  ASSERT_TRUE(RunUntil([&] { return PageMade(); }));
  EXPECT_TRUE(NoneDamaged());

  SigRefreshThumbs.emit();
  ASSERT_TRUE(RunUntil([&] { return PageMade(); }));
  EXPECT_TRUE(thumbs_->IsItemDamaged(0));
}

}  // namespace
