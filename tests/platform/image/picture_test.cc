// The image class itself: creation limits, pixel access, block adoption, creation from
// caller pixels, transforms, resampling, copies; and the encoders, read back through the
// formats' own libraries.
#include "platform/image/picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/picture_maker.h"

namespace tess {
namespace {

using tess_test::Rgba;
using tess_test::RgbaImage;

// A picture from a top-down RGBA image: 24 bits (with an alpha plane when `alpha`).
Picture FromImage(const RgbaImage& img, bool alpha = false) {
  Picture pic;
  // Create's result is only checked here; on failure the loop below still runs and the test
  // reports the error where it happened.
  EXPECT_TRUE(pic.Create(img.width, img.height, 24));
  // The alpha plane is made before any pixel is written, so the alpha values passed below have a
  // plane to go into.
  if (alpha) pic.AlphaCreate();
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const Rgba& c = img.at(x, y);
      // Rows are turned over: top-down row y goes to picture row height-1-y, so in a 3-row image
      // the top row lands in row 2. RgbQuad takes blue, green, red, alpha in that order.
      pic.SetPixelColor(x, img.height - 1 - y, RgbQuad{c.b, c.g, c.r, c.a}, alpha);
    }
  }
  return pic;
}

// Undoes FromImage: it reads picture row height-1-y and repacks blue-green-red-alpha as r, g, b,
// a, asking for alpha with the last argument.
RgbaImage ToImage(const Picture& pic) {
  RgbaImage out(pic.Width(), pic.Height());
  for (int y = 0; y < pic.Height(); ++y) {
    for (int x = 0; x < pic.Width(); ++x) {
      const RgbQuad c = pic.GetPixelColor(x, pic.Height() - 1 - y, true);
      out.at(x, y) = Rgba{c.red, c.green, c.blue, c.alpha};
    }
  }
  return out;
}

// Colour channels may differ by up to `tolerance`, but alpha must match exactly when it is
// checked. After five bad pixels both loops stop, which keeps a badly wrong image from flooding
// the log.
void ExpectNear(const RgbaImage& got, const RgbaImage& want, int tolerance, bool alpha = true) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  int bad = 0;
  for (int y = 0; y < want.height && bad < 5; ++y) {
    for (int x = 0; x < want.width && bad < 5; ++x) {
      const Rgba &g = got.at(x, y), &w = want.at(x, y);
      // The uint8_t channels are promoted to int before subtracting, so a difference such as 3 -
      // 10 = -7 gives 7 and not a wrapped value.
      if (std::abs(g.r - w.r) > tolerance || std::abs(g.g - w.g) > tolerance || std::abs(g.b - w.b) > tolerance ||
          (alpha && g.a != w.a)) {
        ++bad;
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(g.r) << "," << int(g.g) << "," << int(g.b)
                      << "," << int(g.a) << " want " << int(w.r) << "," << int(w.g) << "," << int(w.b) << ","
                      << int(w.a);
      }
    }
  }
}

// The tess_test readers take the encoded bytes as a string, so each buffer is copied into one.
std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A null error means Create must succeed. The pairs 65535/65536 limit each side on its own. The
// pair 11585² = 134,212,225 (accepted) and 12000² = 144,000,000 (refused) bounds the total pixel
// count even at 1 bit per pixel.
TEST(Picture, CreateRefusesBadSizesWithTheirTexts) {
  const struct {
    int w, h, bpp;
    const char* error;  // null: succeeds
  } cases[] = {
      {0, 5, 24, kPictureErrorSize},       {5, 0, 8, kPictureErrorSize},
      {-3, 5, 24, kPictureErrorSize},      {65536, 1, 24, kPictureErrorMemory},
      {1, 65536, 1, kPictureErrorMemory},  {20000, 20000, 24, kPictureErrorMemory},
      {65535, 1, 24, nullptr},             {1, 65535, 8, nullptr},
      // Few bytes but more pixels than any surface of the drawing may hold.
      {12000, 12000, 1, kPictureErrorMemory}, {11585, 11585, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.bpp);
    Picture pic;
    // Success, IsValid and the absence of an error text must all agree for every case.
    EXPECT_EQ(pic.Create(c.w, c.h, c.bpp), c.error == nullptr);
    EXPECT_EQ(pic.IsValid(), c.error == nullptr);
    if (c.error) {
      EXPECT_EQ(pic.LastError(), c.error);
    }
  }
  Picture pic;
  // 16 bits per pixel is not among the depths tried above; only a non-empty error is required
  // here, not a particular text.
  EXPECT_FALSE(pic.Create(4, 4, 16));
  EXPECT_FALSE(pic.LastError().empty());
}

TEST(Picture, RowsAreFourByteAlignedWithAGreyPalette) {
  const struct {
    int w, bpp, pitch, colors;
  } cases[] = {{5, 24, 16, 0}, {5, 8, 8, 256}, {9, 4, 8, 16}, {33, 1, 8, 2}, {1, 1, 4, 2}};
  for (const auto& c : cases) {
    Picture pic;
    ASSERT_TRUE(pic.Create(c.w, 3, c.bpp));
    EXPECT_EQ(pic.EffWidth(), c.pitch);
    EXPECT_EQ(pic.Header().biSizeImage, static_cast<uint32_t>(c.pitch * 3));
    EXPECT_EQ(pic.PaletteSize(), c.colors);
    if (c.colors) {
      // The last palette entry is white with a zero fourth byte, the top of the grey ramp Create
      // sets up.
      EXPECT_EQ(pic.PaletteColor(c.colors - 1), (RgbQuad{255, 255, 255, 0}));
    }
  }
}

TEST(Picture, PackedIndicesDoNotDisturbTheirNeighbours) {
  for (int bpp : {1, 4, 8}) {
    SCOPED_TRACE(bpp);
    Picture pic;
    // Eleven pixels make rows at 1 and 4 bits end part-way through a byte.
    ASSERT_TRUE(pic.Create(11, 2, bpp));
    const int max = (1 << bpp) - 1;
    // Neighbours get different values: at 1 bit, x=3 gives 15 & 1 = 1 and x=4 gives 20 & 1 = 0.
    // Overwriting x=4 with max then shows that one write changes only its own bits.
    for (int x = 0; x < 11; ++x) pic.SetPixelIndex(x, 1, static_cast<uint8_t>((x * 5) & max));
    pic.SetPixelIndex(4, 1, static_cast<uint8_t>(max));
    for (int x = 0; x < 11; ++x) {
      EXPECT_EQ(pic.GetPixelIndex(x, 1), x == 4 ? max : ((x * 5) & max)) << x;
      // Row 0 is never written, so any zero failing here means a write spilled across rows.
      EXPECT_EQ(pic.GetPixelIndex(x, 0), 0) << x;
    }
    // Outside the picture: reads give 0, writes change nothing.
    pic.SetPixelIndex(11, 1, 1);
    pic.SetPixelIndex(-1, 0, 1);
    EXPECT_EQ(pic.GetPixelIndex(11, 1), 0);
    EXPECT_EQ(pic.GetPixelIndex(0, 2), 0);
    // Pixel (0,0) is still 0, so the write at x=-1 did not land at the start of row 0.
    EXPECT_EQ(pic.GetPixelIndex(0, 0), 0);
  }
}

TEST(Picture, AdoptsACallerFilledBlockWithoutCopying) {
  // Three 24-bit pixels take 9 bytes, and (9 + 3) & ~3 rounds that up to a 12-byte pitch.
  const int w = 3, h = 2, pitch = (3 * w + 3) & ~3;
  uint8_t* block = Picture::AllocDibBlock(static_cast<size_t>(pitch) * h);
  ASSERT_NE(block, nullptr);
  uint8_t* bits = Picture::DibBits(block);
  // The block begins with a 40-byte header and the pixel bits follow it.
  EXPECT_EQ(bits, block + 40);
  std::memset(bits, 0, static_cast<size_t>(pitch) * h);
  // Offset pitch + 3 is the second pixel of the second stored row, with bytes in blue, green, red
  // order.
  bits[pitch + 3] = 10;  // pixel (1, 1): blue 10, green 20, red 30
  bits[pitch + 4] = 20;
  bits[pitch + 5] = 30;

  Picture pic;
  ASSERT_TRUE(pic.CreateFromDib24(block, w, h, 24, pitch));
  // The picture's bits are the caller's own bytes, which shows the block was adopted and not
  // copied.
  EXPECT_EQ(pic.Bits(), bits);
  EXPECT_EQ(pic.EffWidth(), pitch);
  EXPECT_EQ(pic.Type(), kPictureJpeg);
  // With no alpha plane, the colour reads back with alpha 255.
  EXPECT_EQ(pic.GetPixelColor(1, 1), (RgbQuad{10, 20, 30, 255}));
  BitmapInfoHeader header;
  // The header is copied out with memcpy instead of read through a cast pointer into the byte
  // block.
  std::memcpy(&header, block, 40);
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, w);
  EXPECT_EQ(header.biHeight, h);
  EXPECT_EQ(header.biBitCount, 24);
  EXPECT_EQ(header.biCompression, 0u);
  EXPECT_EQ(header.biSizeImage, static_cast<uint32_t>(pitch * h));
  EXPECT_EQ(header.biClrUsed, 0u);
  // The picture owns the block now; destroying it frees the block (ASan checks the rest).
}

TEST(Picture, RefusedBlocksStayTheCallers) {
  const struct {
    int w, h, bpp;
    bool null_block;
    const char* error;
    // Two 24-bit pixels need 6 bytes per row, so the default pitch of 8 is enough. Only the last
    // case overrides it.
    int pitch = 8;
  } cases[] = {
      {0, 2, 24, false, kPictureErrorSize},
      {2, 0, 24, false, kPictureErrorSize},
      {2, 2, 24, true, kPictureErrorMemory},
      {2, 2, 32, false, ""},
      // Rows narrower than the 4-byte-aligned 12 bytes that the encoders copy.
      {3, 2, 24, false, kPictureErrorMemory, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.bpp);
    uint8_t* block = c.null_block ? nullptr : Picture::AllocDibBlock(64);
    Picture pic;
    // The picture starts valid, so the check below shows that a refused adopt still discards the
    // old content.
    ASSERT_TRUE(pic.Create(1, 1, 24));
    EXPECT_EQ(pic.AdoptDib24(block, c.pitch, c.w, c.h, c.bpp, kPictureJpeg), nullptr);
    EXPECT_FALSE(pic.IsValid());  // the old content is gone either way
    // The 32-bit refusal sets an empty error text, unlike the size and memory cases.
    EXPECT_EQ(pic.LastError(), c.error);
    EXPECT_FALSE(pic.CreateFromDib24(block, c.w, c.h, c.bpp, c.pitch));
    // The test frees each refused block itself; if a refusal had already freed it, this would be a
    // double free.
    Picture::FreeDibBlock(block);
  }
}

TEST(Picture, CreatesFromCallerPixels) {
  // 3 x 2 BGRA, top-down: the fourth byte becomes the alpha plane, rows are turned over.
  const uint8_t bgra[2][12] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                               {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}};
  Picture pic;
  // With the top-down flag set, the caller's first row becomes picture row 1, the top row. So
  // (0,1) gets bytes 1 to 4, and (2,0) gets the last four bytes of the second row.
  ASSERT_TRUE(pic.CreateFromArray(&bgra[0][0], 3, 2, 32, 12, true));
  EXPECT_EQ(pic.Bpp(), 24);
  ASSERT_TRUE(pic.HasAlpha());
  EXPECT_EQ(pic.GetPixelColor(0, 1), (RgbQuad{1, 2, 3, 4}));
  EXPECT_EQ(pic.GetPixelColor(2, 0), (RgbQuad{21, 22, 23, 24}));

  // 24 bits, bottom-up, with padding in the caller's rows.
  const uint8_t bgr[2][8] = {{1, 2, 3, 4, 5, 6, 0, 0}, {7, 8, 9, 10, 11, 12, 0, 0}};
  // Without the flag, the caller's first row is picture row 0, and the two padding bytes at the
  // end of each 8-byte row are skipped.
  ASSERT_TRUE(pic.CreateFromArray(&bgr[0][0], 2, 2, 24, 8, false));
  EXPECT_FALSE(pic.HasAlpha());
  EXPECT_EQ(pic.GetPixelColor(1, 0), (RgbQuad{4, 5, 6, 255}));
  EXPECT_EQ(pic.GetPixelColor(0, 1), (RgbQuad{7, 8, 9, 255}));

  // Two 24-bit pixels need 6 bytes, so a pitch of 5 is refused. The null data and 16-bit calls are
  // refused as well.
  EXPECT_FALSE(pic.CreateFromArray(&bgr[0][0], 2, 2, 24, 5, false));  // rows shorter than the width
  EXPECT_FALSE(pic.CreateFromArray(nullptr, 2, 2, 32, 8, false));
  EXPECT_FALSE(pic.CreateFromArray(&bgr[0][0], 2, 2, 16, 8, false));
}

// Expected results of the transforms, in top-down coordinates.
RgbaImage Transformed(const RgbaImage& src, const std::string& op) {
  // This builds a reference result by index formulas. For example, "right" on a 4 × 3 source makes
  // a 3 × 4 image whose (0,0) is the source's bottom-left pixel (0,2). "left" puts the source's
  // top-right pixel (3,0) there.
  const int w = src.width, h = src.height;
  const bool turn = op == "left" || op == "right";
  RgbaImage out(turn ? h : w, turn ? w : h);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      if (op == "flip") out.at(x, y) = src.at(x, h - 1 - y);
      if (op == "mirror") out.at(x, y) = src.at(w - 1 - x, y);
      if (op == "right") out.at(x, y) = src.at(y, h - 1 - x);  // clockwise
      if (op == "left") out.at(x, y) = src.at(w - 1 - y, x);
    }
  }
  return out;
}

bool Apply(Picture& pic, const std::string& op) {
  if (op == "flip") return pic.Flip();
  if (op == "mirror") return pic.Mirror();
  if (op == "right") return pic.RotateRight();
  // Any name other than the three above falls through to RotateLeft.
  return pic.RotateLeft();
}

TEST(Picture, TransformsMoveEveryPixelWithItsAlpha) {
  RgbaImage src = tess_test::PatternImage(4, 3);
  // Alphas 0, 20, ..., 220 differ for every pixel, so an alpha left behind by a transform would
  // show as a mismatch.
  for (int i = 0; i < 12; ++i) src.pixels[i].a = static_cast<uint8_t>(i * 20);
  for (const std::string op : {"flip", "mirror", "right", "left"}) {
    SCOPED_TRACE(op);
    Picture pic = FromImage(src, true);
    ASSERT_TRUE(Apply(pic, op));
    ExpectNear(ToImage(pic), Transformed(src, op), 0);
  }
}

TEST(Picture, TransformsKeepPaletteTransparencyAndFrames) {
  const std::vector<Rgba> pal = {{0, 0, 0}, {255, 255, 255}};
  const RgbaImage src = tess_test::PaletteImage(5, 3, pal);
  for (const std::string op : {"flip", "mirror", "right", "left"}) {
    SCOPED_TRACE(op);
    Picture pic;
    ASSERT_TRUE(pic.Create(5, 3, 1));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) pic.SetPixelIndex(x, 2 - y, src.at(x, y) == pal[1] ? 1 : 0);
    pic.SetTransparentIndex(1);
    Picture second;
    ASSERT_TRUE(second.Create(5, 3, 24));
    ASSERT_TRUE(pic.AddFrame(second));
    ASSERT_TRUE(Apply(pic, op));
    EXPECT_EQ(pic.Bpp(), 1);
    EXPECT_EQ(pic.TransparentIndex(), 1);
    // Width and the frame checks hold for the turns as well: after "left" or "right" the picture
    // is 3 wide, and frame 1 must be 3 wide too.
    ExpectNear(ToImage(pic), Transformed(src, op), 0);
    ASSERT_EQ(pic.FrameCount(), 2);
    EXPECT_EQ(pic.Frame(1)->Width(), pic.Width());
  }
}

TEST(Picture, NearestResamplingPicksSourcePixels) {
  const RgbaImage src = tess_test::PatternImage(4, 2);
  Picture pic = FromImage(src);
  ASSERT_TRUE(pic.Resample(2, 1, 1));
  // The drawing's rule: pixel i takes floor((i + 1/2) x 4 / 2), columns 1 and 3, and of two
  // rows the one at floor(1/2 x 2 / 1) from the top, the bottom one.
  RgbaImage half(2, 1);
  half.at(0, 0) = src.at(1, 1);
  half.at(1, 0) = src.at(3, 1);
  ExpectNear(ToImage(pic), half, 0, false);

  Picture big = FromImage(src);
  // Doubling makes floor((i + 1/2) × 4 / 8) equal i/2 for every i. For example, i=3 gives
  // floor(1.75) = 1, so each source pixel fills a 2 × 2 block.
  ASSERT_TRUE(big.Resample(8, 4, 1));
  RgbaImage doubled(8, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) doubled.at(x, y) = src.at(x / 2, y / 2);
  ExpectNear(ToImage(big), doubled, 0, false);
  // A zero width is refused.
  EXPECT_FALSE(big.Resample(0, 4, 1));
}

TEST(Picture, BilinearResamplingBlendsNeighbours) {
  RgbaImage src(2, 1);
  src.at(0, 0) = Rgba{0, 0, 0, 0};
  src.at(1, 0) = Rgba{200, 100, 40, 200};
  Picture pic = FromImage(src, true);
  // The expected values fit centre mapping with clamping: source x = (i + 1/2) × 2/4 − 1/2. That
  // gives −0.25 (clamped to 0), 0.25, 0.75 and 1.25 (clamped to 1). So pixel 1 is 200 × 0.25 = 50
  // red, and alpha blends the same way.
  ASSERT_TRUE(pic.Resample(4, 1, 0));
  RgbaImage want(4, 1);
  want.at(0, 0) = Rgba{0, 0, 0, 0};
  want.at(1, 0) = Rgba{50, 25, 10, 50};
  want.at(2, 0) = Rgba{150, 75, 30, 150};
  want.at(3, 0) = Rgba{200, 100, 40, 200};
  ExpectNear(ToImage(pic), want, 0);

  // Palette pictures come out as 24 bits with their colours.
  Picture indexed;
  ASSERT_TRUE(indexed.Create(2, 2, 8));
  // Only palette entry 3 is changed, to blue 1, green 2, red 3, and every pixel uses it.
  indexed.SetPaletteColor(3, RgbQuad{1, 2, 3, 0});
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) indexed.SetPixelIndex(x, y, 3);
  ASSERT_TRUE(indexed.Resample(3, 3, 0));
  EXPECT_EQ(indexed.Bpp(), 24);
  // The resampled pixel carries the palette colour and an opaque alpha of 255.
  EXPECT_EQ(indexed.GetPixelColor(1, 1), (RgbQuad{1, 2, 3, 255}));
}

TEST(Picture, CopiesAreDeep) {
  Picture pic = FromImage(tess_test::PatternImage(3, 3), true);
  ASSERT_TRUE(pic.AddFrame(FromImage(tess_test::PatternImage(3, 3, 4))));
  // The copy must own its own pixels, alpha plane and frames. Each write below would otherwise
  // show up in the original.
  Picture copy = pic;
  copy.SetPixelColor(0, 0, RgbQuad{9, 9, 9, 9}, true);
  copy.Frame(1)->SetPixelColor(0, 0, RgbQuad{9, 9, 9, 0});
  EXPECT_NE(pic.GetPixelColor(0, 0), copy.GetPixelColor(0, 0));
  EXPECT_NE(pic.Frame(1)->GetPixelColor(0, 0), copy.Frame(1)->GetPixelColor(0, 0));
  EXPECT_EQ(copy.FrameCount(), 2);
  EXPECT_NE(copy.Bits(), pic.Bits());
}

TEST(Picture, FailedDecodeLeavesThePictureEmpty) {
  Picture pic = FromImage(tess_test::PatternImage(3, 3));
  const std::string junk = "GIF89a but nothing after it";
  // The data starts like a GIF header but has no content, so Decode must fail.
  EXPECT_FALSE(pic.Decode(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), kPictureGif));
  EXPECT_FALSE(pic.IsValid());
  EXPECT_EQ(pic.FrameCount(), 0);
  // The picture was a valid 3 × 3 image before the call, and the failed decode clears it
  // completely.
  EXPECT_EQ(pic.Width(), 0);
}

// --- encoders ---------------------------------------------------------------------------------

RgbaImage Smooth(int w, int h) {
  RgbaImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.at(x, y) = Rgba{uint8_t(x * 4), uint8_t(y * 4), uint8_t(128 + x - y), 255};
  return img;
}

TEST(PictureEncode, JpegIsReadByTurboJpeg) {
  const RgbaImage img = Smooth(32, 24);
  Picture pic = FromImage(img);
  std::vector<uint8_t> high, low;
  pic.SetJpegQuality(95);
  ASSERT_TRUE(pic.Encode(kPictureJpeg, high));
  // Quality 95 must come back within 6 per channel. Alpha is not compared because JPEG has none.
  ExpectNear(tess_test::ReadJpeg(AsString(high)), img, 6, false);
  pic.SetJpegQuality(10);
  ASSERT_TRUE(pic.Encode(kPictureJpeg, low));
  // The same picture at quality 10 must encode smaller.
  EXPECT_LT(low.size(), high.size());

  // A grey-palette picture is written as one grey component.
  Picture grey;
  ASSERT_TRUE(grey.Create(16, 8, 8));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) grey.SetPixelIndex(x, y, 100);
  std::vector<uint8_t> out;
  ASSERT_TRUE(grey.Encode(kPictureJpeg, out));
  const RgbaImage back = tess_test::ReadJpeg(AsString(out));
  ASSERT_EQ(back.width, 16);
  EXPECT_NEAR(back.at(3, 3).r, 100, 1);
  // A single grey component reads back with red equal to blue.
  EXPECT_EQ(back.at(3, 3).r, back.at(3, 3).b);
}

TEST(PictureEncode, PngIsReadByLibpng) {
  RgbaImage img = tess_test::PatternImage(7, 5);
  int color_type = -1;
  std::vector<uint8_t> out;
  ASSERT_TRUE(FromImage(img).Encode(kPicturePng, out));
  ExpectNear(tess_test::ReadPng(AsString(out), &color_type), img, 0);
  // A 24-bit picture without alpha is written as PNG colour type 2.
  EXPECT_EQ(color_type, 2);  // RGB

  // Alphas 0 to 238 in steps of 7 make the encoder write an alpha channel.
  for (int i = 0; i < 35; ++i) img.pixels[i].a = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(FromImage(img, true).Encode(kPicturePng, out));
  ExpectNear(tess_test::ReadPng(AsString(out), &color_type), img, 0);
  EXPECT_EQ(color_type, 6);  // RGBA

  // A transparent colour of a 24-bit picture is written as tRNS.
  Picture keyed = FromImage(tess_test::PatternImage(3, 2));
  // Picture pixel (1,1) is top-down (1,0) of the two-row image, which is where the read-back alpha
  // must be 0.
  keyed.SetTransparentColor(keyed.GetPixelColor(1, 1));
  ASSERT_TRUE(keyed.Encode(kPicturePng, out));
  const RgbaImage keyed_back = tess_test::ReadPng(AsString(out));
  ASSERT_EQ(keyed_back.width, 3);
  EXPECT_EQ(keyed_back.at(1, 0).a, 0);
  EXPECT_EQ(keyed_back.at(0, 0).a, 255);

  // A palette picture with a transparent index stays a palette PNG with tRNS.
  Picture indexed;
  ASSERT_TRUE(indexed.Create(4, 2, 4));
  // Palette entry 5 is given as blue 30, green 20, red 10, so it reads back as r=10, g=20, b=30.
  indexed.SetPaletteColor(5, RgbQuad{30, 20, 10, 0});
  indexed.SetPixelIndex(1, 1, 5);
  indexed.SetPixelIndex(2, 1, 7);
  indexed.SetTransparentIndex(7);
  ASSERT_TRUE(indexed.Encode(kPicturePng, out));
  const RgbaImage back = tess_test::ReadPng(AsString(out), &color_type);
  EXPECT_EQ(color_type, 3);
  ASSERT_EQ(back.width, 4);
  EXPECT_EQ(back.at(1, 0), (Rgba{10, 20, 30, 255}));
  EXPECT_EQ(back.at(2, 0).a, 0);
  // Untouched pixels keep index 0, which is black in Create's grey palette.
  EXPECT_EQ(back.at(0, 1), (Rgba{0, 0, 0, 255}));
}

TEST(PictureEncode, BmpKeepsDepthAndPixels) {
  const RgbaImage img = tess_test::PatternImage(5, 3);
  std::vector<uint8_t> out;
  int bpp = 0;
  ASSERT_TRUE(FromImage(img).Encode(kPictureBmp, out));
  ExpectNear(tess_test::ReadBmp(AsString(out), &bpp), img, 0, false);
  EXPECT_EQ(bpp, 24);

  Picture mono;
  ASSERT_TRUE(mono.Create(9, 2, 1));
  // Picture row 0 is the bottom row, so this pixel reads back at top-down (8,1). Nine pixels make
  // the row spill into a second byte.
  mono.SetPixelIndex(8, 0, 1);
  ASSERT_TRUE(mono.Encode(kPictureBmp, out));
  const RgbaImage back = tess_test::ReadBmp(AsString(out), &bpp);
  EXPECT_EQ(bpp, 1);
  ASSERT_EQ(back.width, 9);
  EXPECT_EQ(back.at(8, 1), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(back.at(7, 1), (Rgba{0, 0, 0, 255}));
}

TEST(PictureEncode, GifIsReadByGiflib) {
  // At most 256 colours: the palette is exact.
  const std::vector<Rgba> pal = {{1, 2, 3}, {200, 100, 50}, {9, 99, 199}};
  const RgbaImage few = tess_test::PaletteImage(6, 4, pal);
  std::vector<uint8_t> out;
  int colors = 0;
  ASSERT_TRUE(FromImage(few).Encode(kPictureGif, out));
  ExpectNear(tess_test::ReadGif(AsString(out), &colors), few, 0);
  // The reader reports the palette size, which is four entries for three colours.
  EXPECT_EQ(colors, 4);  // three colours, padded to a power of two

  // Alpha below 128 becomes the transparent index.
  RgbaImage holes = few;
  holes.at(2, 1).a = 0;
  holes.at(3, 1).a = 100;
  Picture with_alpha = FromImage(holes, true);
  ASSERT_TRUE(with_alpha.Encode(kPictureGif, out));
  RgbaImage want = few;
  // The expected result shows transparent pixels reading back as all zeros, whatever their colour
  // was.
  want.at(2, 1) = want.at(3, 1) = Rgba{0, 0, 0, 0};
  ExpectNear(tess_test::ReadGif(AsString(out)), want, 0);

  // Many colours: reduced to 256, close to the original.
  const RgbaImage many = Smooth(40, 30);
  ASSERT_TRUE(FromImage(many).Encode(kPictureGif, out));
  // A tolerance of 12 per channel allows for the loss in reducing to 256 colours.
  ExpectNear(tess_test::ReadGif(AsString(out), &colors), many, 12);
  EXPECT_LE(colors, 256);
}

TEST(PictureEncode, OtherTypesAndEmptyPicturesAreRefused) {
  // The output starts non-empty, so the check below shows that a refused Encode clears it.
  std::vector<uint8_t> out = {1, 2, 3};
  Picture empty;
  EXPECT_FALSE(empty.Encode(kPicturePng, out));
  EXPECT_TRUE(out.empty());
  Picture pic = FromImage(tess_test::PatternImage(2, 2));
  // TIFF, TGA, WMF and unknown types are all refused, even for a valid picture.
  for (int type : {kPictureTiff, kPictureTga, kPictureWmf, kPictureUnknown}) EXPECT_FALSE(pic.Encode(type, out));
}

}  // namespace
}  // namespace tess
