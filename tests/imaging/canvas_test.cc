#include "imaging/canvas.h"

#include <gtest/gtest.h>

#include <vector>

namespace tess {
namespace {

// A canvas whose pixel (x, y) is 0xFF000000 | (y << 8) | x, so every copy shows where it read.
Canvas Coords(int w, int h) {
  Canvas c(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) c.SetPixel(x, y, 0xFF000000u | (y << 8) | x);
  return c;
}

int SrcX(uint32_t p) { return p & 0xFF; }
int SrcY(uint32_t p) { return (p >> 8) & 0xFF; }

TEST(Canvas, SizesBeyondThePictureLimitGiveAnEmptyCanvas) {
  const struct {
    int w, h;
    bool made;
  } cases[] = {{70000, 1, false}, {1, 70000, false}, {0, 5, false}, {-2, 5, false}, {65535, 2, true}, {3, 2, true}};
  for (const auto& c : cases) {
    const Canvas canvas(c.w, c.h);
    EXPECT_EQ(!canvas.empty(), c.made) << c.w << " x " << c.h;
    EXPECT_EQ(canvas.width(), c.made ? c.w : 0);
    EXPECT_EQ(canvas.height(), c.made ? c.h : 0);
  }
  std::vector<uint32_t> pixels(3, 7);
  EXPECT_FALSE(AllocatePixels(pixels, 12000, 12000));  // more pixels than any surface may hold
  EXPECT_TRUE(pixels.empty());
}

TEST(CanvasStretch, NearestPixelMappingUpAndDown) {
  const Canvas src = Coords(4, 3);
  Canvas up(8, 6);
  ASSERT_TRUE(up.StretchBlt(0, 0, 8, 6, src, 0, 0, 4, 3));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(SrcX(up.Pixel(x, y)), x / 2);
      EXPECT_EQ(SrcY(up.Pixel(x, y)), y / 2);
    }
  // 4 columns onto 3: destination i reads floor((i + 1/2) * 4 / 3) = 0, 2, 3.
  Canvas down(3, 1);
  ASSERT_TRUE(down.StretchBlt(0, 0, 3, 1, src, 0, 0, 4, 3));
  EXPECT_EQ(SrcX(down.Pixel(0, 0)), 0);
  EXPECT_EQ(SrcX(down.Pixel(1, 0)), 2);
  EXPECT_EQ(SrcX(down.Pixel(2, 0)), 3);
  EXPECT_EQ(SrcY(down.Pixel(0, 0)), 1);
  EXPECT_EQ(down.Pixel(0, 0) >> 24, 0xFFu);  // all four bytes copied
}

TEST(CanvasStretch, ClipsTheDestinationAndKeepsTheMapping) {
  const Canvas src = Coords(4, 4);
  Canvas dst(4, 4);
  // Drawn 8x8 at (-4, -4): only the lower-right quarter of the doubled source is visible.
  ASSERT_TRUE(dst.StretchBlt(-4, -4, 8, 8, src, 0, 0, 4, 4));
  EXPECT_EQ(SrcX(dst.Pixel(0, 0)), 2);
  EXPECT_EQ(SrcY(dst.Pixel(0, 0)), 2);
  EXPECT_EQ(SrcX(dst.Pixel(3, 3)), 3);
  // Off-canvas targets draw nothing and fail nothing; bad source rectangles fail.
  EXPECT_TRUE(dst.StretchBlt(10, 10, 4, 4, src, 0, 0, 4, 4));
  EXPECT_FALSE(dst.StretchBlt(0, 0, 4, 4, src, 1, 0, 4, 4));
  EXPECT_FALSE(dst.StretchBlt(0, 0, 0, 4, src, 0, 0, 4, 4));
}

TEST(CanvasStretch, BottomUpBlocksLandUpright) {
  // Two rows in memory: bottom row first.
  const uint32_t rows[] = {0xB0, 0xB1, 0x70, 0x71};
  PixelBlock block{rows, 2, 2, 2, true};
  Canvas dst(2, 2);
  ASSERT_TRUE(dst.StretchPixels(0, 0, 2, 2, block, 0, 0, 2, 2));
  EXPECT_EQ(dst.Pixel(0, 0), 0x70u);
  EXPECT_EQ(dst.Pixel(1, 1), 0xB1u);
}

TEST(CanvasBitBlt, ClipsAgainstTheSourceToo) {
  const Canvas src = Coords(3, 3);
  Canvas dst(5, 5);
  ASSERT_TRUE(dst.BitBlt(0, 0, 5, 5, src, 1, 1));
  EXPECT_EQ(dst.Pixel(0, 0), src.Pixel(1, 1));
  EXPECT_EQ(dst.Pixel(1, 1), src.Pixel(2, 2));
  EXPECT_EQ(dst.Pixel(2, 2), 0u);  // beyond the source: untouched
}

TEST(CanvasTransparentBlt, SkipsTheKeyColourWhateverItsAlpha) {
  Canvas src(3, 1);
  src.SetPixel(0, 0, 0xFF123456);
  src.SetPixel(1, 0, 0x00123456);
  src.SetPixel(2, 0, 0xFF123457);
  Canvas dst(3, 1);
  dst.FillRect({0, 0, 3, 1}, 0xABCDEF);
  ASSERT_TRUE(dst.TransparentBlt(0, 0, 3, 1, src, 0, 0, 3, 1, 0x123456));
  EXPECT_EQ(dst.Pixel(0, 0), 0x00ABCDEFu);
  EXPECT_EQ(dst.Pixel(1, 0), 0x00ABCDEFu);
  EXPECT_EQ(dst.Pixel(2, 0), 0xFF123457u);
}

TEST(CanvasAlphaBlend, PremultipliedSourceOver) {
  Canvas src(4, 1);
  src.SetPixel(0, 0, 0xFF102030);  // opaque: replaces
  src.SetPixel(1, 0, 0x00000000);  // transparent: keeps
  src.SetPixel(2, 0, 0x80400000);  // half: red 0x40 premultiplied
  src.SetPixel(3, 0, 0x80FFFFFF);  // saturates
  Canvas dst(4, 1);
  for (int x = 0; x < 4; ++x) dst.SetPixel(x, 0, 0xFF8080C8);
  ASSERT_TRUE(dst.AlphaBlend(0, 0, 4, 1, src, 0, 0, 4, 1));
  EXPECT_EQ(dst.Pixel(0, 0), 0xFF102030u);
  EXPECT_EQ(dst.Pixel(1, 0), 0xFF8080C8u);
  // channel = src + dst * 127 / 255 (rounded): alpha 0x80 + 127, red 0x40 + 64, green 64, blue 100.
  EXPECT_EQ(dst.Pixel(2, 0), (0xFFu << 24) | (0x80u << 16) | (0x40u << 8) | 100u);
  EXPECT_EQ(dst.Pixel(3, 0), 0xFFFFFFFFu);
  EXPECT_FALSE(dst.AlphaBlend(0, 0, 4, 1, src, 0, 0, 5, 1));
}

TEST(CanvasShapes, FillFrameAndEllipse) {
  Canvas c(6, 5);
  c.FillRect({-2, -2, 3, 2}, 0xFF00FF11);
  EXPECT_EQ(c.Pixel(0, 0), 0x0000FF11u);  // alpha 0, as a brush writes into a 32-bit surface
  EXPECT_EQ(c.Pixel(2, 1), 0x0000FF11u);
  EXPECT_EQ(c.Pixel(3, 1), 0u);

  Canvas f(5, 4);
  f.FrameRect({0, 0, 5, 4}, 0x0000FF);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      bool border = x == 0 || y == 0 || x == 4 || y == 3;
      EXPECT_EQ(f.Pixel(x, y), border ? 0x0000FFu : 0u) << x << "," << y;
    }

  Canvas e(80, 80);
  e.Ellipse({0, 0, 80, 80}, 0xFFFFFF);
  // Touches the middle of each edge, leaves the corners and the centre alone, and is symmetric.
  EXPECT_EQ(e.Pixel(40, 0), 0xFFFFFFu);
  EXPECT_EQ(e.Pixel(0, 40), 0xFFFFFFu);
  EXPECT_EQ(e.Pixel(79, 39), 0xFFFFFFu);
  EXPECT_EQ(e.Pixel(39, 79), 0xFFFFFFu);
  EXPECT_EQ(e.Pixel(0, 0), 0u);
  EXPECT_EQ(e.Pixel(40, 40), 0u);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) {
      ASSERT_EQ(e.Pixel(x, y), e.Pixel(79 - x, y));
      ASSERT_EQ(e.Pixel(x, y), e.Pixel(y, x));
    }
}

struct InkBox {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

InkBox Ink(const Canvas& c, uint32_t background) {
  InkBox b;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (c.Pixel(x, y) != background) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
  return b;
}

TEST(CanvasText, CentresCjkTextAndCutsWithAnEllipsis) {
  // A font that cannot be found is a fault of the text drawing (the CJK font is a dependency).
  ASSERT_GT(MeasureText("x", 16, true), 0) << "no CJK font could be loaded";
  Canvas c(200, 40);
  const Rect rect{20, 5, 180, 35};
  const int w = c.DrawText("图库 Gallery", rect, 0xFF0000, 16, true);
  ASSERT_GT(w, 0);
  EXPECT_EQ(w, MeasureText("图库 Gallery", 16, true));
  InkBox ink = Ink(c, 0);
  ASSERT_GE(ink.right, 0);
  EXPECT_GE(ink.left, rect.left);
  EXPECT_LE(ink.right, rect.right - 1);
  // Centred: the ink's margins agree within a few pixels (glyph side bearings).
  EXPECT_NEAR(ink.left - rect.left, rect.right - 1 - ink.right, 4);
  EXPECT_NEAR(ink.top - rect.top, rect.bottom - 1 - ink.bottom, 6);
  // Text colour with alpha 0; anti-aliased edges only mix towards it.
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) EXPECT_EQ(c.Pixel(x, y) & 0xFF00FFFFu, 0u);

  Canvas narrow(60, 20);
  const std::string longer = "一二三四五六七八九十";
  const int cut = narrow.DrawText(longer, {0, 0, 60, 20}, 0xFFFFFF, 16, true);
  EXPECT_LE(cut, 60);
  EXPECT_GT(cut, MeasureText("...", 16, true));
  EXPECT_LT(cut, MeasureText(longer, 16, true));
  InkBox nink = Ink(narrow, 0);
  EXPECT_GE(nink.left, 0);
  EXPECT_LE(nink.right, 59);
}

}  // namespace
}  // namespace tess
