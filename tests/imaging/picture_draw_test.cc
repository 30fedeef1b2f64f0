#include "imaging/picture_draw.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "picture_fixtures.h"
#include "support/temp_dir.h"

namespace tess {
namespace {

class PictureDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageView_Init(view);
    ImageView_Setup(view, 20, 20, 0x0000FF, 0x00FF00);  // frame blue, background green
  }
  void TearDown() override { ImageView_Free(view); }
  ImageView view;
  tess_test::TempDir dir;
};

TEST_F(PictureDraw, FitRectByZoomMode) {
  const struct {
    int mode;
    float scale;
    int pw, ph;
    int x, y, w, h;
    float want_scale;
  } cases[] = {
      {1, 1, 100, 50, 50, 75, 100, 50, 1.0f},    // fits: never enlarged
      {1, 1, 400, 100, 0, 75, 200, 50, 0.5f},    // wider than the box
      {0, 1, 100, 400, 75, 0, 50, 200, 0.5f},    // taller than the box
      {1, 1, 400, 400, 0, 0, 200, 200, 0.5f},    // equal ratios: height decides
      {2, 1, 30, 700, 0, 0, 200, 200, 1.0f},     // stretched to the box
      {3, 2, 150, 150, -50, -50, 300, 300, 2.0f} // custom zoom overhangs
  };
  for (const auto& c : cases) {
    view.zoom_mode = c.mode;
    view.scale = c.scale;
    FitRect f = ImageView_FitRect(view, 200, 200, c.pw, c.ph);
    EXPECT_EQ(f.x, c.x) << c.pw << "x" << c.ph;
    EXPECT_EQ(f.y, c.y) << c.pw << "x" << c.ph;
    EXPECT_EQ(f.width, c.w) << c.pw << "x" << c.ph;
    EXPECT_EQ(f.height, c.h) << c.pw << "x" << c.ph;
    EXPECT_FLOAT_EQ(view.scale, c.want_scale);
  }
  FitRect empty = ImageView_FitRect(view, 200, 200, 0, 10);
  EXPECT_EQ(empty.width, 0);
}

TEST_F(PictureDraw, StretchDrawBlendsOrPremultiplies) {
  // 4 x 1: plain, transparent colour, alpha 128, alpha 0.
  Picture p = tess_test::SolidPicture(4, 2, {200, 100, 50, 0});
  p.SetTransparentColor({1, 2, 3, 0});
  p.SetPixelColor(1, 1, {1, 2, 3, 0});
  ASSERT_TRUE(p.AlphaCreate());
  p.AlphaSet(2, 1, 128);
  p.AlphaSet(3, 1, 0);
  p.SetPixelColor(0, 0, {9, 9, 9, 0});  // bottom row: marks orientation

  Canvas thumb(4, 2);
  ASSERT_EQ(ImageView_StretchDraw(view, &p, thumb, 0, 0, 4, 2, false), 2);
  const uint32_t bg = 0xFF00FF00;
  // With an alpha plane every pixel is blended, so even a = 255 lets 1/256 of the background in.
  EXPECT_EQ(thumb.Pixel(0, 0), 0xFF3164C7u);
  EXPECT_EQ(thumb.Pixel(1, 0), bg);
  // ((256 - 128) * bg + 128 * c) >> 8: blue 100, green (128*255 + 128*100) >> 8 = 177, red 25.
  EXPECT_EQ(thumb.Pixel(2, 0), 0xFF19B164u);
  EXPECT_EQ(thumb.Pixel(3, 0), bg);
  EXPECT_EQ(thumb.Pixel(0, 1), 0xFF080908u);  // the picture's bottom row lands at the bottom

  Canvas cache(4, 2);
  ASSERT_EQ(ImageView_StretchDraw(view, &p, cache, 0, 0, 4, 2, true), 2);
  EXPECT_EQ(cache.Pixel(1, 0), 0u);
  EXPECT_EQ(cache.Pixel(2, 0), 0x80193264u);  // premultiplied, alpha kept
  EXPECT_EQ(cache.Pixel(3, 0), 0u);

  Picture palette;
  ASSERT_TRUE(palette.Create(2, 1, 8));
  palette.SetPaletteColor(5, {1, 2, 3, 0});
  palette.SetPixelIndex(1, 0, 5);
  Canvas pal(2, 1);
  ImageView_StretchDraw(view, &palette, pal, 0, 0, 2, 1, false);
  EXPECT_EQ(pal.Pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(pal.Pixel(1, 0), 0xFF030201u);

  Picture none;
  EXPECT_EQ(ImageView_StretchDraw(view, &none, pal, 0, 0, 2, 1, false), 0);
}

TEST_F(PictureDraw, ThumbnailIsFittedFramedAndFreesThePicture) {
  Picture red = tess_test::SolidPicture(40, 20, {0, 0, 255, 0});
  const auto path = dir.Write("red.png", tess_test::Encoded(red, kPicturePng));
  auto thumb = ImageView_MakeThumb(view, path.string());
  ASSERT_TRUE(thumb);
  ASSERT_EQ(thumb->width(), 20);
  EXPECT_FALSE(view.picture->IsValid());
  // 40 x 20 fits as 20 x 10 at y 5, then the 1-pixel frame goes over the edges.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      uint32_t want;
      if (x == 0 || y == 0 || x == 19 || y == 19) want = 0x0000FF;
      else if (y >= 5 && y < 15) want = 0xFFFF0000;
      else want = 0x00FF00;
      ASSERT_EQ(thumb->Pixel(x, y), want) << x << "," << y;
    }
  EXPECT_FALSE(ImageView_MakeThumb(view, (dir.path() / "none.png").string()));
}

TEST_F(PictureDraw, ShowCachesByPathAndAFailedShowPaintsNothing) {
  Picture p = tess_test::SolidPicture(30, 10, {0, 255, 0, 0});
  const auto path = dir.Write("p.bmp", tess_test::Encoded(p, kPictureBmp));
  ImageView_Show(view, path.string());
  ASSERT_TRUE(view.cached);
  EXPECT_EQ(view.cached->Pixel(0, 0), 0xFF00FF00u);
  const Canvas* first = view.cached.get();
  std::filesystem::remove(path);
  ImageView_Show(view, path.string());  // served from the cache: the file is gone
  EXPECT_EQ(view.cached.get(), first);
  EXPECT_EQ(view.zoom_mode, 0);

  ImageView_Show(view, (dir.path() / "other.bmp").string());
  EXPECT_FALSE(view.cached);
  Canvas screen(50, 50);
  Rect rect{0, 0, 50, 50};
  int sx = -1, sy = -1;
  ImageView_Paint(view, screen, rect, sx, sy);
  EXPECT_EQ(screen.Pixel(25, 25), 0u);
}

TEST_F(PictureDraw, PaintCentresThenClampsScrolling) {
  ImageView_SetCornerImages(view, {}, 0);
  view.corners_on = false;
  view.picture->Create(300, 60, 24);
  ImageView_CacheBitmap(view, nullptr);
  view.zoom_mode = 3;
  view.scale = 1;
  Canvas screen(100, 100);
  Rect rect{0, 0, 100, 100};
  int sx = -1, sy = -1;
  ImageView_Paint(view, screen, rect, sx, sy);
  EXPECT_EQ(sx, 100);  // first paint: centred
  EXPECT_EQ(sy, -1);   // fits vertically
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 20);
  EXPECT_EQ(rect.right, 100);
  EXPECT_EQ(rect.bottom, 80);
  EXPECT_EQ(screen.Pixel(50, 10), kKeyColour);            // outside the picture: key colour
  EXPECT_EQ(screen.Pixel(50, 50), 0xFF000000u);           // the black picture
  EXPECT_EQ(screen.Pixel(0, 0), view.frame_colour);       // the frame
  Rect again{0, 0, 100, 100};
  sx = 500;
  ImageView_Paint(view, screen, again, sx, sy);
  EXPECT_EQ(sx, 200);  // clamped to drawn width - box width
}

TEST_F(PictureDraw, CornersGoOverAPictureThatReachesThem) {
  std::array<Canvas, 4> corners;
  for (int i = 0; i < 4; ++i) {
    corners[i] = Canvas(3, 3);
    corners[i].FillRect({0, 0, 3, 3}, 0x00FF00);  // the transparent colour
    corners[i].SetPixel(1, 1, 0xFF000010u + i);
  }
  ImageView_SetCornerImages(view, std::move(corners), 0x00FF00);
  view.picture->Create(40, 40, 24);
  ImageView_CacheBitmap(view, nullptr);
  Canvas screen(20, 10);
  Rect rect{0, 0, 20, 10};
  int sx = -1, sy = -1;
  ImageView_Paint(view, screen, rect, sx, sy);  // fitted 10 x 10 at x 5, right of the 3-pixel corners
  EXPECT_EQ(screen.Pixel(1, 1), 0u);              // the picture's left edge is at 5: no corners
  view.zoom_mode = 3;
  view.scale = 1;
  rect = {0, 0, 20, 10};
  ImageView_Paint(view, screen, rect, sx, sy);  // 40 x 40 overhangs: corners drawn
  EXPECT_EQ(screen.Pixel(1, 1), 0xFF000010u);
  EXPECT_EQ(screen.Pixel(18, 1), 0xFF000011u);
  EXPECT_EQ(screen.Pixel(1, 8), 0xFF000012u);
  EXPECT_EQ(screen.Pixel(18, 8), 0xFF000013u);
  EXPECT_EQ(screen.Pixel(0, 0), 0xFF000000u);  // the key colour let the picture show
}

TEST_F(PictureDraw, ZoomStepsAndLimits) {
  view.picture->Create(3000, 2000, 24);
  ImageView_ComputeZoomStep(view);
  EXPECT_FLOAT_EQ(view.zoom_step, 0.1f);
  view.zoom_steps = 49;
  EXPECT_FLOAT_EQ(ImageView_ZoomBy(view, 1), 5.0f);
  EXPECT_EQ(view.zoom_mode, 3);
  EXPECT_FLOAT_EQ(ImageView_ZoomBy(view, 1), 5.0f);  // refused past 50 steps
  EXPECT_EQ(view.zoom_steps, 50);
  int x = 0, y = 0;
  ASSERT_TRUE(ImageView_GetScrollRange(view, 1000, 1000, x, y));
  EXPECT_EQ(x, 14000);
  EXPECT_EQ(y, 9000);
  view.zoom_steps = 2;
  EXPECT_FLOAT_EQ(ImageView_ZoomBy(view, -1), 0.1f);
  EXPECT_FLOAT_EQ(ImageView_ZoomBy(view, -1), 0.1f);  // refused below 1 step
  EXPECT_EQ(view.zoom_steps, 1);
}

}  // namespace
}  // namespace tess
