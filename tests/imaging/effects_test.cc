#include "imaging/effects.h"

#include <gtest/gtest.h>

#include <cmath>

#include "imaging/image_view.h"
#include "imaging/picture_draw.h"

namespace tess {
namespace {

using ImageWarper::Point;

TEST(WaterRoutine, StepSpreadsAndDamps) {
  CWaterRoutine w(5, 5);
  // Page 0: the step reads the second map and updates the first.
  w.map(1)[2 * 5 + 2] = 8;
  w.map(0)[2 * 5 + 2] = 64;
  w.Step();
  // (1, 1) sees the 8 among its neighbours: (8 >> 2) - 0 = 2, damped 2 - (2 >> 5) = 2.
  EXPECT_EQ(w.map(0)[1 * 5 + 1], 2);
  EXPECT_EQ(w.map(0)[3 * 5 + 2], 2);
  // (2, 2) has no raised neighbour: 0 - 64 = -64, damped -64 - (-64 >> 5) = -62.
  EXPECT_EQ(w.map(0)[2 * 5 + 2], -62);
  for (int i = 0; i < 5; ++i) {  // the border never moves
    EXPECT_EQ(w.map(0)[i], 0);
    EXPECT_EQ(w.map(0)[20 + i], 0);
  }
}

TEST(WaterRoutine, DropsStayOnePixelInside) {
  CWaterRoutine w(6, 6);
  w.Drop(3, 0, 0, 10);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && y >= 1 && x * x + y * y < 9;
      EXPECT_EQ(w.map(0)[y * 6 + x], inside ? 10 : 0) << x << "," << y;
    }
}

TEST(WaterRoutine, RipplesFadeOverSteps) {
  CWaterRoutine w(64, 64);
  w.Drop(5, 32, 32, 500);
  auto energy = [&] {
    int64_t e = 0;
    for (int32_t v : w.map(0)) e += std::abs(v);
    for (int32_t v : w.map(1)) e += std::abs(v);
    return e;
  };
  int64_t early = 0;
  for (int i = 0; i < 300; ++i) {
    w.Step();
    w.FlipPage();
    if (i == 10) early = energy();
  }
  EXPECT_GT(early, 0);
  EXPECT_LT(energy(), early / 10);
}

TEST(WaterRoutine, ShadingShiftsShadesAndStaysInBounds) {
  std::vector<uint32_t> src(16);
  for (int i = 0; i < 16; ++i) src[i] = 0x80000000u | static_cast<uint32_t>(i * 16) << 16 | 0x10;
  src[1] = 0x80FA0010;
  {
    CWaterRoutine w(4, 4);
    std::vector<uint32_t> out(16, 0);
    w.map(0)[5] = 16;     // dx = dy = 16: source (x + 2, y + 2), darkened by 16 (clamped at 0)
    w.map(0)[10] = -300;  // points before the first pixel: left alone
    w.Render(src.data(), out.data());
    EXPECT_EQ(out[5], 0x80E00000u);
    EXPECT_EQ(out[10], 0u);
    EXPECT_EQ(out[0], 0u);  // the border is never written
  }
  {
    CWaterRoutine w(4, 4);
    std::vector<uint32_t> out(16, 0);
    w.map(0)[6] = -8;  // dx = dy = -8: source (x - 1, y - 1), lightened by 8 (clamped at 255)
    w.Render(src.data(), out.data());
    EXPECT_EQ(out[6], 0x80FF0818u);
    EXPECT_EQ(out[9], src[9]);  // flat: the source pixel as it is
  }
}

std::vector<uint32_t> Gradient(int w, int h) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = 0xFF000000u | (y & 0xFF) << 8 | (x & 0xFF);
  return p;
}

TEST(Warper, RegionsClipAtThePicture) {
  const auto pixels = Gradient(400, 300);
  const struct {
    int x, y, left, top, w, h;
  } cases[] = {{5, 5, 0, 0, 160, 160}, {200, 150, 120, 70, 160, 160}, {395, 295, 315, 215, 85, 85}};
  for (const auto& c : cases) {
    ImageWarper::Warper warper(400, 300, pixels.data());
    warper.Begin(c.x, c.y, 40, 0);
    auto* canvas = warper.canvas();
    EXPECT_EQ(canvas->left(), c.left);
    EXPECT_EQ(canvas->top(), c.top);
    EXPECT_EQ(canvas->width(), c.w);
    EXPECT_EQ(canvas->height(), c.h);
    EXPECT_EQ(canvas->MeshAt(canvas->columns(), 0).x, c.left + c.w);  // last column on the edge
    EXPECT_EQ(canvas->MeshAt(0, canvas->rows()).y, c.top + c.h);
    EXPECT_EQ(canvas->step_radius(), c.w / 2);
  }
}

TEST(Warper, DragShowsWhatLayBehindAndReleaseCommits) {
  const auto pixels = Gradient(400, 300);
  ImageWarper::Warper warper(400, 300, pixels.data());
  warper.Begin(200, 150, 40, 0);
  warper.Move(200, 150);  // no movement: the region is the picture itself
  for (int y = 0; y < warper.out_height(); ++y)
    for (int x = 0; x < warper.out_width(); ++x)
      ASSERT_EQ(warper.output()[y * warper.out_width() + x], pixels[(70 + y) * 400 + 120 + x]);
  warper.Move(210, 150);
  // The start point's pixel now shows the source 10 pixels behind it.
  EXPECT_EQ(warper.output()[80 * warper.out_width() + 80], pixels[150 * 400 + 190]);
  warper.Finish();
  EXPECT_EQ(warper.source()[150 * 400 + 200], pixels[150 * 400 + 190]);
  // The region's own edge is never moved.
  EXPECT_EQ(warper.source()[70 * 400 + 120], pixels[70 * 400 + 120]);
}

TEST(Warper, GrowthStopsAtFullStrengthAndPinchSparesTheCentre) {
  const auto pixels = Gradient(400, 300);
  ImageWarper::Warper bulge(400, 300, pixels.data());
  bulge.Begin(200, 150, 40, 1);
  for (int i = 0; i < 30; ++i) bulge.Move(200, 150);
  auto* grow = static_cast<ImageWarper::GrowCanvas*>(bulge.canvas());
  EXPECT_GE(grow->exponent(), 0.999f);
  EXPECT_LE(grow->exponent(), 1.051f);
  // Full strength pulls source coordinates in linearly: halfway out shows a quarter out.
  const float* m = grow->MapAt(120, 80);  // 40 pixels right of the point, R = 80
  EXPECT_NEAR(m[0], 220.f, 1.f);
  EXPECT_NEAR(m[1], 150.f, 1.f);

  ImageWarper::Warper pinch(400, 300, pixels.data());
  pinch.Begin(200, 150, 40, 2);
  pinch.Move(200, 150);
  EXPECT_EQ(pinch.canvas()->MeshAt(8, 8).x, 200);  // b = 0 at the point itself: left in place
  EXPECT_EQ(pinch.canvas()->MeshAt(8, 8).y, 150);

  // A point outside the region gives R < 0: the mesh stays regular, nothing is NaN.
  ImageWarper::GrowCanvas outside(400, 300, true);
  outside.Setup(0, 0, 20, 20);
  outside.Warp({}, {30, 30});
  outside.ComputeMap();
  EXPECT_EQ(outside.MeshAt(1, 1).x, 10);
  EXPECT_FALSE(std::isnan(outside.MapAt(5, 5)[0]));
}

TEST(Warper, BilinearSampling) {
  const uint32_t px[4] = {0x00000000, 0x000000C8, 0x0000C800, 0x0000C8C8};  // 2 x 2
  const struct {
    float x, y;
    uint32_t want;
  } cases[] = {
      {0, 0, 0x00000000}, {1, 0, 0x000000C8}, {0, 1, 0x0000C800}, {1, 1, 0x0000C8C8},
      {0.5f, 0, 0x00000064}, {0.5f, 0.5f, 0x00006464},
      {5, 5, 0x0000C8C8},  // beyond the edge: both weights 0, the far sample taken
      {-3, 0, 0x00000064}, // outside [x0, x1]: the middle of the clamped pair
  };
  for (const auto& c : cases)
    EXPECT_EQ(ImageWarper::SampleBilinear(px, 2, 2, c.x, c.y), c.want) << c.x << "," << c.y;
  // Opaque white stays opaque white wherever it is sampled (the float weights sum to just
  // under 1 at points like these).
  const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  for (const auto& [x, y] : {std::pair{0.01f, 0.04f}, {0.03f, 0.09f}, {0.01f, 0.48f}, {0.5f, 0.5f}})
    EXPECT_EQ(ImageWarper::SampleBilinear(white, 2, 2, x, y), 0xFFFFFFFFu) << x << "," << y;
}

class MouseEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageView_Init(view);
    ImageView_Setup(view, -1, -1, 0, 0);
  }
  void TearDown() override { ImageView_Free(view); }
  void Show(int w, int h) {
    ASSERT_TRUE(view.picture->Create(w, h, 24));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        view.picture->SetPixelColor(x, y, {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 90, 0});
    view.scale = 1;
    ImageView_ComputeZoomStep(view);
    ImageView_CacheBitmap(view, nullptr);
  }
  ImageView view;
};

std::vector<std::pair<MouseEffectPhase, int>> g_notices;

TEST_F(MouseEffects, RefusesAnimationsAndHugeZooms) {
  Show(100, 100);
  Picture frame;
  frame.Create(100, 100, 24);
  view.picture->AddFrame(frame);
  EXPECT_FALSE(ImageView_SetMouseEffect(view, 1));
  Show(100, 100);
  view.scale = 29;  // 2900 x 2900 x 4 bytes is over 2^25
  EXPECT_FALSE(ImageView_SetMouseEffect(view, 4));
  EXPECT_EQ(view.mouse_effect, 0);
  view.scale = 1;
  ModuleHook_SetMouseEffect([](MouseEffectPhase p, int mode) { g_notices.emplace_back(p, mode); });
  EXPECT_TRUE(ImageView_SetMouseEffect(view, 4));
  EXPECT_TRUE(view.ring);
  EXPECT_TRUE(ImageView_SetMouseEffect(view, 0));
  ModuleHook_SetMouseEffect(nullptr);
  ASSERT_EQ(g_notices.size(), 2u);
  EXPECT_EQ(g_notices[0], std::make_pair(MouseEffectPhase::kBegin, 4));
  EXPECT_EQ(g_notices[1].first, MouseEffectPhase::kEnd);
}

TEST_F(MouseEffects, WaterRipplesOnlyAfterAPressAndStaysOnScreenWhenEnded) {
  Show(120, 90);
  ASSERT_TRUE(ImageView_SetMouseEffect(view, 4));
  EXPECT_FALSE(ImageView_MouseEffectTick(view));
  const Canvas before = *view.cached;
  ImageView_MouseEffectDown(view, 0, 0, 60, 45);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(ImageView_MouseEffectTick(view));
  int moved = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) moved += view.cached->Pixel(x, y) != before.Pixel(x, y);
  EXPECT_GT(moved, 100);
  const Canvas rippled = *view.cached;
  ImageView_SetMouseEffect(view, 0);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) ASSERT_EQ(view.cached->Pixel(x, y), rippled.Pixel(x, y));
  // Not applied: the picture itself is as it was.
  EXPECT_EQ(view.picture->GetPixelColor(60, 45, false), (RgbQuad{60, 45, 90, 0}));
}

TEST_F(MouseEffects, ApplyKeepsColoursAndTranslucency) {
  Show(200, 200);
  ASSERT_TRUE(view.picture->AlphaCreate());
  view.picture->AlphaSet(100, 100, 128);
  view.picture->AlphaSet(101, 100, 0);
  ImageView_CacheBitmap(view, nullptr);
  ASSERT_TRUE(ImageView_SetMouseEffect(view, 1));
  // A press and release in place: the warp redraws the region without moving anything.
  ImageView_MouseEffectDown(view, 0, 0, 100, 100);
  ASSERT_TRUE(MouseEffect_WarpRelease(view, 100, 100));
  ASSERT_TRUE(ImageView_ApplyMouseEffect(view));
  EXPECT_EQ(view.mouse_effect, 0);
  ASSERT_TRUE(view.picture->HasAlpha());
  // y 100 from the top is row 100 from the bottom of a 200-row picture.
  EXPECT_EQ(view.picture->AlphaGet(100, 100), 128);
  EXPECT_EQ(view.picture->GetPixelColor(100, 100, false), (RgbQuad{100, 100, 90, 0}));
  EXPECT_EQ(view.picture->GetPixelColor(30, 170, false), (RgbQuad{30, 170, 90, 0}));
  EXPECT_EQ(view.picture->AlphaGet(30, 170), 255);

  // An opaque picture comes back without an alpha plane.
  Show(50, 50);
  ASSERT_TRUE(ImageView_SetMouseEffect(view, 2));
  ImageView_MouseEffectDown(view, 0, 0, 25, 25);
  EXPECT_TRUE(ImageView_MouseEffectTick(view));
  ASSERT_TRUE(ImageView_ApplyMouseEffect(view));
  EXPECT_FALSE(view.picture->HasAlpha());
  EXPECT_EQ(view.picture->GetPixelColor(0, 0, false), (RgbQuad{0, 0, 90, 0}));
}

TEST_F(MouseEffects, ZoomIsMadePermanentAndTheRingFollowsThePoint) {
  Show(200, 100);
  view.scale = 0.5f;
  view.zoom_mode = 3;
  ASSERT_TRUE(ImageView_SetMouseEffect(view, 2));
  EXPECT_EQ(view.picture->Width(), 100);  // resampled to the zoomed size
  EXPECT_FLOAT_EQ(view.scale, 1.f);
  EXPECT_EQ(view.zoom_steps, 10);
  ASSERT_EQ(view.cached->width(), 100);
  ImageView_MouseEffectDown(view, 0, 0, 50, 25);
  ImageView_MouseEffectTick(view);
  EXPECT_EQ(view.ring_x, 50);
  Canvas screen(100, 50);
  Rect rect{0, 0, 100, 50};
  int sx = -1, sy = -1;
  view.corners_on = false;
  ImageView_Paint(view, screen, rect, sx, sy);
  // The ring's white outline passes 40 pixels left of the point; above the picture it is cut.
  EXPECT_EQ(screen.Pixel(10, 25) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(view.ring_x, -1);
}

TEST_F(MouseEffects, AWarpWorksOnA160PixelSquareAroundThePress) {
  Show(400, 300);
  for (int mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(ImageView_SetMouseEffect(view, mode));
    ImageView_MouseEffectDown(view, 0, 0, 200, 150);
    ASSERT_TRUE(view.effect && view.effect->warper);
    auto* canvas = view.effect->warper->canvas();
    EXPECT_EQ(canvas->left(), 120);
    EXPECT_EQ(canvas->width(), 160);
    EXPECT_EQ(canvas->height(), 160);
    ASSERT_TRUE(MouseEffect_WarpRelease(view, 200, 150));
    ASSERT_TRUE(ImageView_SetMouseEffect(view, 0));
  }
}

TEST_F(MouseEffects, PointsOutsideThePictureAreIgnored) {
  Show(30, 20);
  ASSERT_TRUE(ImageView_SetMouseEffect(view, 3));
  ImageView_MouseEffectDown(view, 0, 0, 40, 5);
  EXPECT_FALSE(MouseEffect_WarpDrag(view, 10, 10));  // no warp began
  ImageView_MouseEffectDown(view, 0, 0, 10, 10);
  EXPECT_FALSE(MouseEffect_WarpDrag(view, -1, 10));
  EXPECT_FALSE(MouseEffect_WarpDrag(view, 10, 0));  // y 0 is row 20 from the bottom: outside
  EXPECT_TRUE(MouseEffect_WarpDrag(view, 12, 10));
  EXPECT_TRUE(MouseEffect_WarpRelease(view, 500, 500));  // ends the warp all the same
  EXPECT_FALSE(MouseEffect_WarpDrag(view, 12, 10));
}

}  // namespace
}  // namespace tess
