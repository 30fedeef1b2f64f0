#include "imaging/transitions.h"

#include <gtest/gtest.h>

#include "imaging/effects.h"
#include "imaging/image_view.h"
#include "imaging/picture_draw.h"
#include "picture_fixtures.h"
#include "support/temp_dir.h"

namespace tess {
namespace {

constexpr uint32_t kBg = 0x204060;

// A source surface whose pixel (x, y) is 0xFF000000 | y << 12 | x, so each copy shows its origin.
std::unique_ptr<Canvas> Pattern(int w, int h) {
  auto c = std::make_unique<Canvas>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) c->SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(y) << 12 | x);
  return c;
}

TEST(TransitionPlan, StepCountsUnitsAndDelays) {
  const struct {
    int type, width, height;
    int timer, delay, unit, count, spacing;
  } cases[] = {
      {0, 4, 768, 98, 20, 8, 0, 0},         // unit 8 of 8 and 6; 96 steps + the closing one
      {1, 768, 4, 98, 20, 8, 0, 0},
      {0, 4, 2500, 102, 20, 25, 0, 0},      // the longest side that still slides in bands
      {0, 4, 2501, 1, 20, 0, 0, 0},         // too long for bands: shown at once
      {2, 4, 768, 39, 20, 1, 21, 37},       // 21 blinds 37 apart
      {2, 4, 70, 37, 20, 1, 2, 35},         // two blinds at the narrowest spacing
      {3, 20, 4, 22, 20, 1, 1, 20},         // narrower than one blind: one line, row by row
      {4, 1000, 750, 142, 20, 0, 14, 10},   // 14 x 10 blocks
      {4, 800, 1, 268, 20, 0, 266, 1},      // a long thin picture: 266 x 1 blocks
      {5, 9, 300, 102, 20, 3, 0, 0},
      {8, 300, 9, 102, 20, 3, 0, 0},
      {9, 5, 5, 52, 40, 2, 0, 0},
      {13, 5, 5, 52, 40, 2, 0, 0},
      {14, 100, 100, 102, 30, 1, 0, 0},
      {14, 2500, 2500, 102, 30, 1, 0, 0},   // the largest picture that fades
      {14, 97, 64433, 1, 20, 0, 0, 0},      // one pixel too many to fade
      {15, 10, 10, 1, 20, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TransitionState st;
    int delay = 0;
    EXPECT_EQ(Transition_Plan(delay, c.height, c.width, st, c.type), c.timer) << c.type << " " << c.width;
    if (c.timer == 1) continue;
    EXPECT_EQ(delay, c.delay) << c.type;
    EXPECT_EQ(st.unit, c.unit) << c.type;
    EXPECT_EQ(st.count, c.count) << c.type;
    EXPECT_EQ(st.spacing, c.spacing) << c.type;
  }
  TransitionState blocks;
  int delay = 0;
  Transition_Plan(delay, 750, 1000, blocks, 4);
  EXPECT_EQ(blocks.block_width, 71);
  EXPECT_EQ(blocks.block_height, 75);
  EXPECT_EQ(blocks.drawn.size(), 140u);
}

TEST(TransitionSelect, NumbersPickKindAndIndex) {
  ImageView view;
  ImageView_Init(view);
  const struct {
    int number, kind, index;
  } cases[] = {{1, 2, 0}, {15, 2, 14}, {16, 2, 14}, {17, 3, 0}, {18, 3, 1}, {19, 3, 1}, {0, 0, 1}};
  for (const auto& c : cases) {
    ImageView_SelectEffect(c.number, view);
    EXPECT_EQ(view.animation_kind, c.kind) << c.number;
    EXPECT_EQ(view.effect_index, c.index) << c.number;
  }
}

// Runs a whole transition of `type` over a patterned w x h source; checks the canvas stands in
// from the first step and the real surface returns at the closing step, exactly once.
struct TransitionRun {
  TransitionRun(int type, int w, int h) : type(type), w(w), h(h) {
    st.background_colour = kBg;
    st.fixed_seed = true;
    st.random.seed(42);
    cached = Pattern(w, h);
    source = cached.get();
    timer = Transition_Plan(delay, h, w, st, type);
  }
  bool Step(int n) { return Transition_Step(h, true, st, type, w, n, cached); }
  int type, w, h, delay = 0, timer = 0;
  TransitionState st;
  std::unique_ptr<Canvas> cached;
  const Canvas* source;
};

TEST(TransitionStep, EveryTypeOnOrdinaryAndDegenerateSizes) {
  const int sizes[][2] = {{40, 30}, {1, 7}, {7, 1}, {1, 1}, {37, 3}};
  for (int type = 0; type <= 14; ++type)
    for (const auto& size : sizes) {
      TransitionRun r(type, size[0], size[1]);
      if (r.timer <= 1) continue;
      for (int n = 1; n < r.timer - 1; ++n) {
        ASSERT_TRUE(r.Step(n)) << type << " at " << n;
        ASSERT_NE(r.cached.get(), r.source);
        ASSERT_EQ(r.cached->width(), size[0]);
      }
      EXPECT_FALSE(r.Step(r.timer - 1)) << type;
      EXPECT_EQ(r.cached.get(), r.source) << type;
      EXPECT_FALSE(r.st.source);
    }
}

TEST(TransitionStep, FirstMiddleAndLastFrames) {
  // Bands: with H = 30 the unit is 1; at s = 1 canvas row 0 shows source row 29 and row 29 row 0.
  {
    TransitionRun r(0, 40, 30);
    r.Step(1);
    EXPECT_EQ(r.cached->Pixel(5, 0), kBg);  // s = 0 reveals nothing
    r.Step(2);
    EXPECT_EQ(r.cached->Pixel(5, 0), r.source->Pixel(5, 29));
    EXPECT_EQ(r.cached->Pixel(5, 29), r.source->Pixel(5, 0));
    EXPECT_EQ(r.cached->Pixel(5, 15), kBg);
  }
  // Blinds: after every drawing step each row has been copied.
  {
    TransitionRun r(2, 40, 30);
    for (int n = 1; n < r.timer - 1; ++n) r.Step(n);
    for (int y = 0; y < 30; ++y) ASSERT_EQ(r.cached->Pixel(3, y), r.source->Pixel(3, y)) << y;
  }
  // Random blocks: each step reveals one new block; in the end all whole blocks, strips left.
  {
    TransitionRun r(4, 40, 30);  // b = 4: 10 x 7 blocks of 4 x 4, a 2-row strip at the bottom
    ASSERT_EQ(r.st.count, 10);
    ASSERT_EQ(r.st.spacing, 7);
    for (int n = 1; n < r.timer - 1; ++n) {
      r.Step(n);
      int drawn = 0;
      for (uint8_t d : r.st.drawn) drawn += d;
      ASSERT_EQ(drawn, n);
    }
    EXPECT_EQ(r.cached->Pixel(39, 27), r.source->Pixel(39, 27));
    EXPECT_EQ(r.cached->Pixel(0, 28), kBg);
  }
  // Slide from the top: at s the bottom s x unit rows of the source sit at the top.
  {
    TransitionRun r(5, 40, 30);
    for (int n = 1; n <= 11; ++n) r.Step(n);  // s = 10, r = 10
    EXPECT_EQ(r.cached->Pixel(2, 0), r.source->Pixel(2, 20));
    EXPECT_EQ(r.cached->Pixel(2, 9), r.source->Pixel(2, 29));
    EXPECT_EQ(r.cached->Pixel(2, 10), kBg);
  }
  // Zooms: at s = 25 the picture is half size (20 x 15), centred or in its corner; its first
  // pixel samples source (1, 1), as nearest-pixel halving does.
  const struct {
    int type, x, y, sx, sy;
  } zooms[] = {{9, 10, 7, 1, 1}, {10, 0, 0, 1, 1}, {11, 39, 0, 39, 1}, {12, 0, 29, 1, 29}, {13, 39, 29, 39, 29}};
  for (const auto& z : zooms) {
    TransitionRun r(z.type, 40, 30);
    for (int n = 1; n <= 26; ++n) r.Step(n);
    EXPECT_EQ(r.cached->Pixel(z.x, z.y), r.source->Pixel(z.sx, z.sy)) << z.type;
  }
  // Fade: step s mixes (bg x (101 - s) + s x c) / 101, alpha untouched.
  {
    TransitionRun r(14, 4, 4);
    r.Step(1);
    EXPECT_EQ(r.cached->Pixel(3, 2), 0xFF000000u | kBg);
    for (int n = 2; n <= 51; ++n) r.Step(n);  // s = 50
    const uint32_t src = r.source->Pixel(3, 2);
    uint32_t want = 0xFF000000u;
    for (int k = 0; k < 3; ++k)
      want |= ((((kBg >> (8 * k)) & 0xFF) * 51 + 50 * ((src >> (8 * k)) & 0xFF)) / 101) << (8 * k);
    EXPECT_EQ(r.cached->Pixel(3, 2), want);
  }
}

TEST(TransitionStep, FromNoPictureDrawsTheBackground) {
  TransitionState st;
  st.background_colour = kBg;
  int delay = 0;
  const int timer = Transition_Plan(delay, 6, 6, st, 7);
  std::unique_ptr<Canvas> cached;  // the show before failed: nothing cached
  ASSERT_TRUE(Transition_Step(6, true, st, 7, 6, 1, cached));
  ASSERT_TRUE(cached);
  ASSERT_TRUE(Transition_Step(6, true, st, 7, 6, 2, cached));
  EXPECT_EQ(cached->Pixel(0, 0), kBg);
  EXPECT_FALSE(Transition_Step(6, true, st, 7, 6, timer - 1, cached));
  EXPECT_FALSE(cached);
}

class Animation : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageView_Init(view);
    ImageView_Setup(view, 10, 10, 0, kBg);
  }
  void TearDown() override { ImageView_Free(view); }
  ImageView view;
};

TEST_F(Animation, FramesPlayAtTheirDelay) {
  const struct {
    int hundredths, delay;
  } cases[] = {{4, 100}, {25, 250}, {0, 100}};
  for (const auto& c : cases) {
    ASSERT_TRUE(view.picture->Create(3, 2, 24));
    view.picture->SetFrameDelay(c.hundredths);
    Picture second;
    ASSERT_TRUE(second.Create(3, 2, 24));
    second.SetPixelColor(0, 1, {0, 0, 255, 0});
    ASSERT_TRUE(view.picture->AddFrame(second));
    int delay = 0;
    EXPECT_EQ(ImageView_StartAnimation(view, delay), 2);
    EXPECT_EQ(delay, c.delay);
    EXPECT_EQ(view.animation_kind, 1);
    ImageView_AnimationStep(view, 1);
    ASSERT_TRUE(view.cached);
    EXPECT_EQ(view.cached->Pixel(0, 0), 0xFFFF0000u);
  }
}

TEST_F(Animation, WaterTransitionOnAPalettePicture) {
  // An 8-bit picture: the transition reads it through the palette, never as 24-bit rows.
  ASSERT_TRUE(view.picture->Create(40, 30, 8));
  view.picture->SetPaletteColor(7, {10, 200, 30, 0});
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) view.picture->SetPixelIndex(x, y, 7);
  ImageView_CacheBitmap(view, nullptr);
  const Canvas* real = view.cached.get();
  ImageView_SelectEffect(17, view);
  int delay = 0;
  const int steps = ImageView_StartAnimation(view, delay);
  ASSERT_EQ(steps, 101);
  EXPECT_EQ(delay, 30);
  ImageView_AnimationStep(view, 1);
  EXPECT_NE(view.cached.get(), real);
  EXPECT_EQ(view.cached->Pixel(0, 0), kBg);
  ImageView_AnimationStep(view, 2);
  // Away from the drop the rows are the picture's colour (alpha 0, as the rows were read).
  EXPECT_EQ(view.cached->Pixel(1, 1), 0x001EC80Au);
  bool rippled = false;
  for (int y = 1; y < 29; ++y)
    for (int x = 1; x < 39; ++x) rippled |= view.cached->Pixel(x, y) != 0x001EC80Au;
  EXPECT_TRUE(rippled);
  for (int n = 3; n < steps; ++n) ImageView_AnimationStep(view, n);
  EXPECT_EQ(view.animation_kind, 0);
  EXPECT_EQ(view.cached.get(), real);

  ImageView_SelectEffect(18, view);
  EXPECT_EQ(ImageView_StartAnimation(view, delay), 0);
}

// A transition cut short by a show of the same path, or by a new plan, gives the real picture
// back: the cache never keeps a half-drawn canvas.
TEST_F(Animation, InterruptedTransitionsGiveTheRealSurfaceBack) {
  tess_test::TempDir dir;
  const auto path = dir.Write("green.bmp", tess_test::Encoded(tess_test::SolidPicture(40, 30, {0, 255, 0, 0}),
                                                               kPictureBmp)).string();
  auto start = [&](int effect) {
    ImageView_SelectEffect(effect, view);
    int delay = 0;
    const int steps = ImageView_StartAnimation(view, delay);
    ImageView_AnimationStep(view, 1);
    ImageView_AnimationStep(view, 2);
    return steps;
  };
  for (int effect : {6, 17}) {  // a slide, the water transition
    SCOPED_TRACE(effect);
    ImageView_Show(view, path);
    ASSERT_TRUE(view.cached);
    const Canvas* real = view.cached.get();
    start(effect);
    ASSERT_NE(view.cached.get(), real);
    EXPECT_NE(view.cached->Pixel(20, 29), 0xFF00FF00u);  // still half drawn

    ImageView_Show(view, path);  // the same picture again, served from the cache
    EXPECT_EQ(view.cached.get(), real);
    EXPECT_EQ(view.cached->Pixel(20, 29), 0xFF00FF00u);

    // A new plan while a transition runs: the second transition brings in the real picture and
    // ends on it.
    start(effect);
    const int steps = start(effect);
    for (int n = 3; n < steps; ++n) ImageView_AnimationStep(view, n);
    EXPECT_EQ(view.cached.get(), real);
    EXPECT_EQ(view.cached->Pixel(20, 29), 0xFF00FF00u);
  }
}

}  // namespace
}  // namespace tess
