// Every picture type decoded from a small file made by the format's own library or by hand,
// compared pixel by pixel; frames of GIF, TIFF and MNG; damaged and oversized files.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/image/picture.h"
#include "support/alloc_limit.h"
#include "support/picture_maker.h"

namespace tess {
namespace {

using tess_test::GifFrame;
using tess_test::IcoKind;
using tess_test::Rgba;
using tess_test::RgbaImage;

// Wraps Picture::Decode for bytes held in a string; type names the format to decode as.
bool Decode(Picture& pic, const std::string& bytes, int type) {
  return pic.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), type);
}

// Compares the picture with the expected top-down image; `tolerance` per channel.
void ExpectPixels(const Picture& pic, const RgbaImage& want, int tolerance, bool alpha) {
  // Stops at once on an invalid picture or a size mismatch, since the pixel loop would then read
  // outside the expected image.
  ASSERT_TRUE(pic.IsValid()) << pic.LastError();
  ASSERT_EQ(pic.Width(), want.width);
  ASSERT_EQ(pic.Height(), want.height);
  // Reports at most five wrong pixels and then ends both loops, so a wholly wrong picture gives a
  // short failure.
  int bad = 0;
  for (int y = 0; y < want.height && bad < 5; ++y) {
    for (int x = 0; x < want.width && bad < 5; ++x) {
      // Picture rows run bottom-up, so expected row y is picture row height-1-y.
      const RgbQuad got = pic.GetPixelColor(x, want.height - 1 - y, true);
      const Rgba& w = want.at(x, y);
      // Colour channels may differ by tolerance; alpha is compared exactly, and only when asked.
      const bool same = std::abs(got.red - w.r) <= tolerance && std::abs(got.green - w.g) <= tolerance &&
                        std::abs(got.blue - w.b) <= tolerance && (!alpha || got.alpha == w.a);
      if (!same) {
        ++bad;
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(got.red) << "," << int(got.green) << ","
                      << int(got.blue) << "," << int(got.alpha) << " want " << int(w.r) << "," << int(w.g) << ","
                      << int(w.b) << "," << int(w.a);
      }
    }
  }
}

const std::vector<Rgba> kPalette4 = {{0, 0, 0}, {255, 0, 0}, {0, 128, 255}, {250, 250, 10}};
const std::vector<Rgba> kPalette2 = {{10, 20, 30}, {240, 230, 220}};
// The first two entries are translucent (alpha 0 and 90) and the rest opaque.
const std::vector<Rgba> kQuantPalette = {{0, 0, 0, 0}, {200, 40, 40, 90}, {10, 200, 10}, {30, 30, 220}, {250, 250, 250}};

std::vector<Rgba> Palette16() {
  std::vector<Rgba> p;
  // 16 entries with distinct red levels 0, 16, ..., 240, so every 4-bit index decodes to a
  // different colour.
  for (int i = 0; i < 16; ++i) p.push_back(Rgba{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 7), 255});
  return p;
}

RgbaImage WithAlpha(RgbaImage img, int lowest = 0) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.at(x, y).a = static_cast<uint8_t>(lowest + (x * 60 + y * 25) % (256 - lowest));
  return img;
}

// What a 5-5-5 pixel decodes to.
RgbaImage Quantised555(RgbaImage img) {
  // Keeps the top five bits and scales them to 0..255 with rounding: 200 becomes 25, then
  // (25*255+15)/31 = 206.
  auto q = [](uint8_t v) { return static_cast<uint8_t>(((v >> 3) * 255 + 15) / 31); };
  for (Rgba& c : img.pixels) c = Rgba{q(c.r), q(c.g), q(c.b), 255};
  return img;
}

RgbaImage Scaled(RgbaImage img, int maxval) {
  auto s = [maxval](uint8_t v) {
    // Mirrors a write at maxval followed by a read back to 8 bits: with maxval 15, 200 is stored
    // as 12 and read back as (12*255+7)/15 = 204.
    const int stored = (v * maxval + 127) / 255;
    return static_cast<uint8_t>((stored * 255 + maxval / 2) / maxval);
  };
  for (Rgba& c : img.pixels) c = Rgba{s(c.r), s(c.g), s(c.b), 255};
  return img;
}

RgbaImage Bitmap(int w, int h, const std::vector<uint8_t>& on, Rgba on_color, Rgba off_color) {
  RgbaImage img(w, h);
  // on must hold w*h flags in row order; each flag picks one of the two colours.
  for (size_t i = 0; i < on.size(); ++i) img.pixels[i] = on[i] ? on_color : off_color;
  return img;
}

std::vector<uint8_t> Checker(int w, int h) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v[static_cast<size_t>(y) * w + x] = ((x * 3 + y) % 5) < 2;
  return v;
}

struct DecodeCase {
  const char* name;
  int type;
  std::string bytes;
  RgbaImage want;
  int tolerance = 0;
  bool alpha = false;
  int bpp = 0;  // expected depth, 0 = not checked
};

std::vector<DecodeCase> DecodeCases() {
  const RgbaImage pattern = tess_test::PatternImage(13, 7);
  const RgbaImage pal4 = tess_test::PaletteImage(11, 5, kPalette4);
  const RgbaImage pal2 = tess_test::PaletteImage(19, 3, kPalette2);
  const std::vector<Rgba> p16 = Palette16();
  const RgbaImage pal16 = tess_test::PaletteImage(9, 4, p16);
  const RgbaImage alpha = WithAlpha(tess_test::PatternImage(6, 5, 3));
  const RgbaImage gray = tess_test::GrayImage(10, 6);
  const RgbaImage gray_alpha = WithAlpha(gray);
  const auto checker = Checker(21, 9);
  const Rgba black{0, 0, 0}, white{255, 255, 255};

  RgbaImage masked = tess_test::PatternImage(8, 4, 5);
  // Clears the alpha of four pixels on a diagonal, the ones the 1-bit mask will mark.
  for (int y = 0; y < 4; ++y) masked.at(y, y).a = 0;
  RgbaImage masked_want = masked;
  // A mask icon can only be fully clear or fully opaque, so the expected alpha is set to 0 or 255.
  for (Rgba& c : masked_want.pixels) c.a = c.a ? 255 : 0;

  RgbaImage bw_pnm = Bitmap(21, 9, checker, black, white);
  std::vector<uint32_t> pgx8, pgx12;
  RgbaImage pgx8_want(7, 3), pgx12_want(7, 3);
  for (int i = 0; i < 21; ++i) {
    pgx8.push_back(static_cast<uint32_t>(i * 12));
    pgx12.push_back(static_cast<uint32_t>(i * 195));
    const auto v8 = static_cast<uint8_t>(i * 12);
    // 12-bit samples are scaled to 8 bits with rounding: the largest, 20*195 = 3900, becomes
    // (3900*255+2047)/4095 = 243.
    const auto v12 = static_cast<uint8_t>((i * 195 * 255 + 2047) / 4095);
    pgx8_want.pixels[i] = Rgba{v8, v8, v8};
    pgx12_want.pixels[i] = Rgba{v12, v12, v12};
  }
  std::vector<uint32_t> pgx_signed;
  // Samples run from -128 upwards and are kept as their low 8 bits; the expected image is
  // pgx8_want, so signed input must decode shifted by 128 (-128 to 0).
  for (int i = 0; i < 21; ++i) pgx_signed.push_back(static_cast<uint32_t>(static_cast<int8_t>(i * 12 - 128)) & 0xFF);

  const RgbaImage tall = tess_test::PatternImage(9, 100, 4);
  const RgbaImage tall_alpha = WithAlpha(tess_test::PatternImage(5, 70, 6));
  const RgbaImage quant = tess_test::PaletteImage(7, 6, kQuantPalette);
  std::vector<uint8_t> mapped_indices;
  for (const Rgba& c : pal4.pixels) {
    const auto at = std::find(kPalette4.begin(), kPalette4.end(), c) - kPalette4.begin();
    // Indices are palette positions moved up by 200, matching a colour map whose first entry is
    // 200.
    mapped_indices.push_back(static_cast<uint8_t>(200 + at));
  }

  // One frame covering the whole 11 by 5 screen, with delay and disposal 0 and no transparent
  // index.
  std::vector<GifFrame> one_frame = {{0, 0, 11, 5, {}, 0, 0, -1, false}};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 11; ++x) one_frame[0].indices.push_back(static_cast<uint8_t>((x + 2 * y) % 4));
  std::vector<GifFrame> interlaced = one_frame;
  interlaced[0].interlaced = true;

  // The last three fields are tolerance, alpha and expected depth. Lossy JPEG and JNG get a
  // per-channel tolerance, and 16- and 32-bit sources and GIFs still report depth 24. The wbmp
  // case expects set bits white, while pnm and jbig expect them black.
  return {
      {"bmp 1-bit", kPictureBmp, tess_test::MakeBmp(pal2, 1, kPalette2), pal2, 0, false, 1},
      {"bmp 4-bit", kPictureBmp, tess_test::MakeBmp(pal16, 4, p16), pal16, 0, false, 4},
      {"bmp 8-bit", kPictureBmp, tess_test::MakeBmp(pal4, 8, kPalette4), pal4, 0, false, 8},
      {"bmp rle8", kPictureBmp, tess_test::MakeBmp(pal4, 8, kPalette4, true), pal4, 0, false, 8},
      {"bmp rle4", kPictureBmp, tess_test::MakeBmp(pal16, 4, p16, true), pal16, 0, false, 4},
      {"bmp 16-bit", kPictureBmp, tess_test::MakeBmp(pattern, 16), Quantised555(pattern), 0, false, 24},
      {"bmp 24-bit", kPictureBmp, tess_test::MakeBmp(pattern, 24), pattern, 0, false, 24},
      {"bmp 24-bit top-down", kPictureBmp, tess_test::MakeBmp(pattern, 24, {}, false, true), pattern, 0, false, 24},
      {"bmp 32-bit alpha", kPictureBmp, tess_test::MakeBmp(alpha, 32, {}, false, false, true), alpha, 0, true, 24},
      {"png rgb", kPicturePng, tess_test::MakePng(pattern), pattern, 0, false, 24},
      {"png rgba", kPicturePng, tess_test::MakePng(alpha, true), alpha, 0, true, 24},
      {"png interlaced", kPicturePng, tess_test::MakePng(pattern, false, true), pattern, 0, false, 24},
      {"png grey", kPicturePng, tess_test::MakePng(gray, false, false, true), gray, 0, false, 8},
      {"png grey alpha", kPicturePng, tess_test::MakePng(gray_alpha, true, false, true), gray_alpha, 0, true, 8},
      {"png palette", kPicturePng, tess_test::MakePalettePng(pal4, kPalette4), pal4, 0, false, 8},
      // A quantiser's palette: the translucent entries first, tRNS ending before the opaque ones.
      {"png palette short tRNS", kPicturePng, tess_test::MakePalettePng(quant, kQuantPalette), quant, 0, true, 8},
      {"jpeg", kPictureJpeg, tess_test::MakeJpeg(pattern), pattern, 6, false, 24},
      {"jpeg grey", kPictureJpeg, tess_test::MakeJpeg(gray, 100, true), gray, 2, false, 8},
      {"jpeg cmyk", kPictureJpeg, tess_test::MakeCmykJpeg(pattern), pattern, 10, false, 24},
      {"gif", kPictureGif, tess_test::MakeGif(11, 5, kPalette4, one_frame), pal4, 0, false, 24},
      {"gif interlaced", kPictureGif, tess_test::MakeGif(11, 5, kPalette4, interlaced), pal4, 0, false, 24},
      {"ico 32-bit", kPictureIco, tess_test::MakeIco(alpha, IcoKind::kAlpha32), alpha, 0, true, 24},
      {"ico mask", kPictureIco, tess_test::MakeIco(masked, IcoKind::kMask24), masked_want, 0, true, 24},
      {"ico png", kPictureIco, tess_test::MakeIco(alpha, IcoKind::kPng), alpha, 0, true, 24},
      {"tiff lzw", kPictureTiff, tess_test::MakeTiff({pattern}), pattern, 0, false, 24},
      // Neither the strips nor the decoder's bands of 64 rows divide the height.
      {"tiff strips of 7 rows", kPictureTiff, tess_test::MakeTiff({tall}, false, 5, 1, false, 7), tall, 0, false, 24},
      {"tiff one strip", kPictureTiff, tess_test::MakeTiff({tall}, false, 1, 1, false, 1000), tall, 0, false, 24},
      {"tiff tiles", kPictureTiff, tess_test::MakeTiff({tall}, false, 8, 1, false, 0, 16), tall, 0, false, 24},
      {"tiff cmyk alpha strips of 3", kPictureTiff, tess_test::MakeTiff({tall_alpha}, true, 1, 1, true, 3), tall_alpha,
       0, true, 24},
      // Unassociated alpha keeps its colour exactly, faint and clear pixels included.
      {"tiff deflate straight alpha", kPictureTiff, tess_test::MakeTiff({alpha}, true, 8), alpha, 0, true, 24},
      {"tiff cmyk alpha", kPictureTiff, tess_test::MakeTiff({alpha}, true, 1, 1, true), alpha, 0, true, 24},
      {"tga raw", kPictureTga, tess_test::MakeTga(pattern, 24, false, false), pattern, 0, false, 24},
      {"tga rle top-down alpha", kPictureTga, tess_test::MakeTga(alpha, 32, true, true), alpha, 0, true, 24},
      {"tga rle runs", kPictureTga, tess_test::MakeTga(pal4, 24, true, false), pal4, 0, false, 24},
      {"tga map from entry 200", kPictureTga, tess_test::MakeMappedTga(11, 5, mapped_indices, kPalette4, 200), pal4, 0,
       false, 8},
      {"pcx 24-bit", kPicturePcx, tess_test::MakePcx(pattern, false), pattern, 0, false, 24},
      {"pcx 8-bit", kPicturePcx, tess_test::MakePcx(pal4, true, kPalette4), pal4, 0, false, 8},
      {"wbmp", kPictureWbmp, tess_test::MakeWbmp(21, 9, checker), Bitmap(21, 9, checker, white, black), 0, false, 1},
      {"pgx 8-bit", kPicturePgx, tess_test::MakePgx(7, 3, pgx8, 8, false), pgx8_want, 0, false, 8},
      {"pgx 12-bit little-endian", kPicturePgx, tess_test::MakePgx(7, 3, pgx12, 12, true), pgx12_want, 0, false, 8},
      {"pgx signed", kPicturePgx, tess_test::MakePgx(7, 3, pgx_signed, 8, false, true), pgx8_want, 0, false, 8},
      {"pnm P1", kPicturePnm, tess_test::MakePnm(bw_pnm, 1), bw_pnm, 0, false, 1},
      {"pnm P2", kPicturePnm, tess_test::MakePnm(gray, 2), gray, 0, false, 8},
      {"pnm P3 maxval 15", kPicturePnm, tess_test::MakePnm(pattern, 3, 15), Scaled(pattern, 15), 0, false, 24},
      {"pnm P4", kPicturePnm, tess_test::MakePnm(bw_pnm, 4), bw_pnm, 0, false, 1},
      {"pnm P5 16-bit", kPicturePnm, tess_test::MakePnm(gray, 5, 1000), Scaled(gray, 1000), 0, false, 8},
      {"pnm P6", kPicturePnm, tess_test::MakePnm(pattern, 6), pattern, 0, false, 24},
      {"ras 8-bit map", kPictureRas, tess_test::MakeRas(pal4, 8, false, kPalette4), pal4, 0, false, 8},
      {"ras 24-bit rle", kPictureRas, tess_test::MakeRas(pal4, 24, true), pal4, 0, false, 24},
      {"ras 24-bit", kPictureRas, tess_test::MakeRas(pattern, 24, false), pattern, 0, false, 24},
      {"ras 32-bit rle", kPictureRas, tess_test::MakeRas(pattern, 32, true), pattern, 0, false, 24},
      {"jp2", kPictureJp2, tess_test::MakeJpeg2000(pattern, false), pattern, 0, false, 24},
      {"j2k code stream", kPictureJ2k, tess_test::MakeJpeg2000(pattern, true), pattern, 0, false, 24},
      {"jp2 grey", kPictureJp2, tess_test::MakeJpeg2000(gray, false, true), gray, 0, false, 8},
      {"jbig", kPictureJbig, tess_test::MakeJbig(21, 9, checker), Bitmap(21, 9, checker, black, white), 0, false, 1},
      {"mng", kPictureMng, tess_test::MakeMng({pattern}, 10), pattern, 0, false, 24},
      {"jng", kPictureMng, tess_test::MakeJng(pattern), pattern, 6, false, 24},
  };
}

TEST(PictureDecode, EveryTypeGivesTheExpectedPixels) {
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    Picture pic;
    // Each case must decode as its own type, to exactly one frame.
    ASSERT_TRUE(Decode(pic, c.bytes, c.type)) << pic.LastError();
    EXPECT_EQ(pic.Type(), c.type);
    EXPECT_EQ(pic.FrameCount(), 1);
    if (c.bpp) {
      EXPECT_EQ(pic.Bpp(), c.bpp);
    }
    // Alpha must be present exactly when the case expects it, so an opaque format that gained an
    // alpha channel also fails.
    EXPECT_EQ(pic.HasAlpha(), c.alpha);
    ExpectPixels(pic, c.want, c.tolerance, c.alpha);
  }
}

TEST(PictureDecode, TransparencyOfPalettePictures) {
  const RgbaImage img = tess_test::PaletteImage(6, 4, kPalette4);
  Picture pic;
  // The third argument makes palette entry 2 the transparent one.
  ASSERT_TRUE(Decode(pic, tess_test::MakePalettePng(img, kPalette4, 2), kPicturePng));
  // A single transparent index is reported as a transparent colour, not as an alpha channel.
  EXPECT_FALSE(pic.HasAlpha());
  ASSERT_TRUE(pic.HasTransparentColor());
  EXPECT_EQ(pic.TransparentIndex(), 2);
  // kPalette4[2] is (0,128,255) as red, green, blue; RgbQuad lists blue first, so it reads
  // {255,128,0,0}.
  EXPECT_EQ(pic.TransparentColor(), (RgbQuad{255, 128, 0, 0}));
}

TEST(PictureDecode, MetafileIsRasterisedAtItsPointSize) {
  Picture pic;
  // The decoded size must equal the metafile's 40 by 30; points inside and outside the drawn area
  // are then sampled.
  ASSERT_TRUE(Decode(pic, tess_test::MakeWmf(40, 30, 10, 5, 20, 10, Rgba{200, 0, 0}), kPictureWmf)) << pic.LastError();
  EXPECT_EQ(pic.Width(), 40);
  EXPECT_EQ(pic.Height(), 30);
  // Row 30-1-10 is visual row 10 counted from the top, inside the drawn area; red 200 lands in
  // RgbQuad's third slot.
  const RgbQuad inside = pic.GetPixelColor(20, 30 - 1 - 10);
  EXPECT_EQ(inside, (RgbQuad{0, 0, 200, 255}));
  const RgbQuad outside = pic.GetPixelColor(2, 30 - 1 - 25);
  // Outside the drawn area the background is opaque white.
  EXPECT_EQ(outside, (RgbQuad{255, 255, 255, 255}));
}

// --- frames ---------------------------------------------------------------------------------

GifFrame Solid(int left, int top, int w, int h, uint8_t index, int delay, int disposal, int transparent = -1) {
  // Fills the whole w by h frame with one index; transparent -1 means no index is transparent.
  GifFrame f{left, top, w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, index), delay, disposal, transparent};
  return f;
}

TEST(PictureFrames, GifFramesAreCompositedWithDisposalAndTransparency) {
  const std::vector<Rgba> pal = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  // Frame 0 fills the 4x4 screen red. Frame 1 puts green at (1,1)-(2,2) and is restored to
  // background (cleared) afterwards. Frame 2 draws a 2x1 blue bar at (0,0) whose right pixel
  // is transparent and is restored to the previous canvas. Frame 3 draws nothing new
  // (all transparent), so it shows frame 2's canvas minus frame 2 itself.
  GifFrame bar = Solid(0, 0, 2, 1, 2, 7, 3, 3);
  // Gives the bar's right pixel index 3, the frame's transparent index, so only its left pixel
  // draws.
  bar.indices[1] = 3;
  const std::string gif = tess_test::MakeGif(
      4, 4, pal, {Solid(0, 0, 4, 4, 0, 4, 1), Solid(1, 1, 2, 2, 1, 25, 2), bar, Solid(0, 0, 1, 1, 3, 0, 0, 3)});
  Picture pic;
  ASSERT_TRUE(Decode(pic, gif, kPictureGif)) << pic.LastError();
  ASSERT_EQ(pic.FrameCount(), 4);
  const Rgba r{255, 0, 0}, g{0, 255, 0}, b{0, 0, 255}, clear{0, 0, 0, 0};

  RgbaImage f0(4, 4, r);
  // f1 is frame 0's red with frame 1's green square on top.
  RgbaImage f1 = f0;
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 2; ++x) f1.at(x, y) = g;
  RgbaImage f3 = f0;
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 2; ++x) f3.at(x, y) = clear;
  RgbaImage f2 = f3;
  // Frame 2's left pixel is blue; its right pixel is transparent and keeps the red beneath.
  f2.at(0, 0) = b;

  ExpectPixels(*pic.Frame(0), f0, 0, false);
  ExpectPixels(*pic.Frame(1), f1, 0, false);
  ExpectPixels(*pic.Frame(2), f2, 0, true);
  // Frame 3 starts from the canvas as it was before frame 2 and draws only a transparent pixel, so
  // it shows f3.
  ExpectPixels(*pic.Frame(3), f3, 0, true);
  EXPECT_EQ(pic.Frame(0)->FrameDelay(), 4);
  EXPECT_EQ(pic.Frame(1)->FrameDelay(), 25);
  EXPECT_EQ(pic.Frame(2)->FrameDelay(), 7);
  // Asking past the last frame gives nullptr.
  EXPECT_EQ(pic.Frame(4), nullptr);

  // Frame 0 only, and the setting holds for the next decode too.
  Picture first;
  // Set before decoding, and it still holds on the second decode of the loop.
  first.SetKeepAllFrames(false);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(Decode(first, gif, kPictureGif));
    EXPECT_EQ(first.FrameCount(), 1);
    EXPECT_FALSE(first.KeepAllFrames());
  }
  ExpectPixels(first, f0, 0, false);
}

TEST(PictureFrames, GifAreaNeverPaintedIsTransparent) {
  const std::vector<Rgba> pal = {{1, 2, 3}, {4, 5, 6}};
  Picture pic;
  // The only frame covers columns 1 and 2 of a 3-wide screen, so column 0 is never painted.
  ASSERT_TRUE(Decode(pic, tess_test::MakeGif(3, 2, pal, {Solid(1, 0, 2, 2, 1, 0, 0)}), kPictureGif));
  ASSERT_TRUE(pic.HasAlpha());
  EXPECT_EQ(pic.AlphaGet(0, 0), 0);
  // Palette entry 1 is (4,5,6), read back blue first.
  EXPECT_EQ(pic.GetPixelColor(2, 1), (RgbQuad{6, 5, 4, 255}));
}

// As encoders that add a control block only where a frame needs one write it: frame 1 makes
// index 1 transparent, frame 2 has no control block, so its index 1 is plain green again.
TEST(PictureFrames, GifFrameWithoutControlBlockKeepsNoEarlierTransparency) {
  const std::vector<Rgba> pal = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  // Disposal 1 with transparent index 1: pixel 0 (index 1) is transparent and keeps frame 0's red,
  // while pixel 1 is blue.
  GifFrame keyed{0, 0, 2, 1, {1, 2}, 5, 1, 1};
  GifFrame plain{0, 0, 2, 1, {1, 1}};
  // This frame gets no control block, so nothing it shows may come from the previous frame's
  // transparency.
  plain.control = false;
  Picture pic;
  ASSERT_TRUE(Decode(pic, tess_test::MakeGif(2, 1, pal, {Solid(0, 0, 2, 1, 0, 3, 1), keyed, plain}), kPictureGif));
  ASSERT_EQ(pic.FrameCount(), 3);
  const Rgba r{255, 0, 0}, g{0, 255, 0}, b{0, 0, 255};
  RgbaImage f1(2, 1, r), f2(2, 1, g);
  f1.at(1, 0) = b;
  ExpectPixels(*pic.Frame(1), f1, 0, false);
  ExpectPixels(*pic.Frame(2), f2, 0, false);
  // Without a control block the delay is 0.
  EXPECT_EQ(pic.Frame(2)->FrameDelay(), 0);
}

// A colour map is placed at its first entry; it must end within the 256 entries that 8-bit
// pixels can name.
TEST(PictureDecode, TgaColourMapEndsWithinTheTable) {
  struct Case {
    int first;
    size_t entries;
    bool ok;
  };
  // 200 + 56 = 256 entries end exactly at the table's end, 200 + 57 runs past it, and a first
  // entry of 256 cannot be named by an 8-bit pixel at all.
  for (const Case c : {Case{0, 256, true}, Case{200, 56, true}, Case{200, 57, false}, Case{255, 1, true},
                       Case{256, 1, false}}) {
    SCOPED_TRACE(testing::Message() << "first " << c.first << ", " << c.entries << " entries");
    std::vector<Rgba> map(c.entries);
    for (size_t i = 0; i < map.size(); ++i) map[i] = Rgba{static_cast<uint8_t>(i), 7, static_cast<uint8_t>(255 - i)};
    // Pixel 1 names the map's last entry, clamped to 255 when the map runs past the table: first
    // 200 with 57 entries gives 256, clamped to 255.
    const auto last = static_cast<uint8_t>(std::min<size_t>(255, c.first + c.entries - 1));
    Picture pic;
    const bool decoded = Decode(pic, tess_test::MakeMappedTga(2, 1, {static_cast<uint8_t>(c.first), last}, map, c.first),
                                kPictureTga);
    ASSERT_EQ(decoded, c.ok) << pic.LastError();
    if (!c.ok) {
      EXPECT_EQ(pic.LastError(), "TGA: bad colour map");
      continue;
    }
    // Pixel 0 names the first entry, map[0] = (0,7,255), read back blue first.
    EXPECT_EQ(pic.GetPixelColor(0, 0), (RgbQuad{255, 7, 0, 255}));
    const Rgba& end = map[last - c.first];
    EXPECT_EQ(pic.GetPixelColor(1, 0), (RgbQuad{end.b, end.g, end.r, 255}));
  }
}

// Where the red quarter of a 32 x 16 picture stored with its red quarter top left lands once
// turned upright: the picture's size and the visual corner (x from the left, y from the top).
struct Upright {
  int orientation, width, height, red_x, red_y;
};
// Visual quadrant centres: a 32 by 16 picture has them at x 8 or 24 and y 4 or 12; orientations 5
// to 8 swap the sides, giving 16 by 32 with x 4 or 12 and y 8 or 24.
constexpr Upright kUpright[] = {
    {1, 32, 16, 8, 4},  {2, 32, 16, 24, 4}, {3, 32, 16, 24, 12}, {4, 32, 16, 8, 12},
    {5, 16, 32, 4, 8},  {6, 16, 32, 12, 8}, {7, 16, 32, 12, 24}, {8, 16, 32, 4, 24},
};

RgbaImage RedQuarter() {
  RgbaImage img(32, 16, Rgba{255, 255, 255});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) img.at(x, y) = Rgba{255, 0, 0};
  return img;
}

TEST(PictureDecode, TiffOrientationIsTurnedUpright) {
  for (const Upright& c : kUpright) {
    SCOPED_TRACE(c.orientation);
    Picture pic;
    ASSERT_TRUE(Decode(pic, tess_test::MakeTiff({RedQuarter()}, false, 1, c.orientation), kPictureTiff));
    ASSERT_EQ(pic.Width(), c.width);
    ASSERT_EQ(pic.Height(), c.height);
    for (int qy = 0; qy < 2; ++qy)
      for (int qx = 0; qx < 2; ++qx) {
        // Samples the centre of each of the four quadrants; exactly one of them should be red.
        const int x = c.width / 4 + qx * c.width / 2, y = c.height / 4 + qy * c.height / 2;
        const bool red = x == c.red_x && y == c.red_y;
        // GetPixelColor counts rows from the bottom, hence the flip; with false as the third
        // argument the expected alpha slot is 0.
        EXPECT_EQ(pic.GetPixelColor(x, c.height - 1 - y, false),
                  red ? (RgbQuad{0, 0, 255, 0}) : (RgbQuad{255, 255, 255, 0}))
            << x << "," << y;
      }
  }
}

TEST(PictureFrames, TiffPagesAreFramesOfTheirOwnSize) {
  const RgbaImage a = tess_test::PatternImage(5, 4, 1), b = tess_test::PatternImage(3, 6, 2);
  // Two pages of different sizes, 5 by 4 and 3 by 6, each becoming a frame of its own size.
  const std::string tiff = tess_test::MakeTiff({a, b});
  Picture pic;
  ASSERT_TRUE(Decode(pic, tiff, kPictureTiff)) << pic.LastError();
  ASSERT_EQ(pic.FrameCount(), 2);
  ExpectPixels(*pic.Frame(0), a, 0, false);
  ExpectPixels(*pic.Frame(1), b, 0, false);

  Picture first;
  first.SetKeepAllFrames(false);
  ASSERT_TRUE(Decode(first, tiff, kPictureTiff));
  // With keep-all-frames off, only the first page is decoded.
  EXPECT_EQ(first.FrameCount(), 1);
}

TEST(PictureFrames, MngFramesCarryTheirDelay) {
  const RgbaImage a = tess_test::PatternImage(4, 3, 1), b = tess_test::PatternImage(4, 3, 9);
  Picture pic;
  // Both frames are written with delay 20; the first frame's delay is checked.
  ASSERT_TRUE(Decode(pic, tess_test::MakeMng({a, b}, 20), kPictureMng)) << pic.LastError();
  ASSERT_EQ(pic.FrameCount(), 2);
  ExpectPixels(*pic.Frame(0), a, 0, false);
  ExpectPixels(*pic.Frame(1), b, 0, false);
  EXPECT_EQ(pic.Frame(0)->FrameDelay(), 20);
}

// --- damaged, foreign and oversized input ----------------------------------------------------

TEST(PictureDecode, EveryTruncationFailsCleanly) {
  // Every prefix of every sample file either fails, leaving an invalid picture with a reason,
  // or (for formats that end in optional data) decodes to the full size.
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    // Files over 400 bytes are cut at about 200 evenly spaced lengths (3000 bytes in steps of 15);
    // smaller files are cut at every length.
    const size_t step = c.bytes.size() > 400 ? c.bytes.size() / 200 : 1;
    for (size_t n = 0; n < c.bytes.size(); n += step) {
      Picture pic;
      if (pic.Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), n, c.type)) {
        EXPECT_EQ(pic.Width(), c.want.width) << "prefix " << n;
        EXPECT_EQ(pic.Height(), c.want.height) << "prefix " << n;
      } else {
        // A failed decode must leave the picture invalid and give a reason.
        EXPECT_FALSE(pic.IsValid()) << "prefix " << n;
        EXPECT_FALSE(pic.LastError().empty()) << "prefix " << n;
      }
    }
  }
}

TEST(PictureDecode, PixelDataCutShortIsRefused) {
  // Files whose pixels are cut off fail instead of showing a half-filled picture.
  const RgbaImage img = tess_test::PatternImage(16, 16);
  const struct {
    const char* name;
    int type;
    std::string bytes;
  } cases[] = {
      {"bmp", kPictureBmp, tess_test::MakeBmp(img, 24)},
      {"png", kPicturePng, tess_test::MakePng(img)},
      {"jpeg", kPictureJpeg, tess_test::MakeJpeg(img)},
      {"tga", kPictureTga, tess_test::MakeTga(img, 24, false, false)},
      {"ras", kPictureRas, tess_test::MakeRas(img, 24, false)},
      {"pnm", kPicturePnm, tess_test::MakePnm(img, 6)},
      {"jp2", kPictureJp2, tess_test::MakeJpeg2000(img, false)},
      {"tiff", kPictureTiff, tess_test::MakeTiff({img}, false, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picture pic;
    // Every case drops the last 40 bytes of a 16 by 16 file, which cuts into the pixel data.
    EXPECT_FALSE(pic.Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size() - 40, c.type));
    EXPECT_FALSE(pic.IsValid());
  }
}

TEST(PictureDecode, JpegWithStrayBytesBeforeAMarkerStillDecodes) {
  const RgbaImage img = tess_test::PatternImage(16, 8);
  std::string jpeg = tess_test::MakeJpeg(img);
  // The sample must end in the format's two-byte closing marker; the stray bytes go in just before
  // it.
  ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
  // The decoder must skip the three stray bytes and still give the whole image.
  jpeg.insert(jpeg.size() - 2, "\x12\x34\x56");
  Picture pic;
  ASSERT_TRUE(Decode(pic, jpeg, kPictureJpeg)) << pic.LastError();
  ExpectPixels(pic, img, 6, false);
}

TEST(PictureDecode, BytesOfAnotherTypeAreRefusedByEveryDecoder) {
  const RgbaImage img = tess_test::PatternImage(5, 5);
  const std::string files[] = {tess_test::MakePng(img), tess_test::MakeJpeg(img), tess_test::MakeBmp(img, 24),
                               std::string("hello, this is not a picture at all")};
  // Owner -1 for the text means no type owns it, so every type is tried on it.
  const int owner[] = {kPicturePng, kPictureJpeg, kPictureBmp, -1};
  for (int i = 0; i < 4; ++i) {
    // Runs from kPictureUnknown to one past kPictureMng, skipping the file's own type.
    for (int type = kPictureUnknown; type <= kPictureMng + 1; ++type) {
      if (type == owner[i]) continue;
      SCOPED_TRACE(testing::Message() << "file " << i << " as type " << type);
      Picture pic;
      EXPECT_FALSE(Decode(pic, files[i], type));
      EXPECT_FALSE(pic.IsValid());
    }
  }
  Picture pic;
  // A null buffer fails even with a nonzero length.
  EXPECT_FALSE(pic.Decode(nullptr, 10, kPictureBmp));
}

// Overwrites `n` bytes at `offset` in a copy of `bytes`.
std::string Patch(std::string bytes, size_t offset, std::initializer_list<uint8_t> values) {
  // Writes the values starting at offset; the caller must keep offset plus count within bytes.
  for (uint8_t v : values) bytes[offset++] = static_cast<char>(v);
  return bytes;
}

// A TGA descriptor's low four bits count the alpha bits of a pixel, and bit 4 stores each row
// right to left.
TEST(PictureDecode, TgaDescriptorChoosesAlphaAndColumnOrder) {
  const RgbaImage alpha = WithAlpha(tess_test::PatternImage(6, 5, 3));
  const RgbaImage pattern = tess_test::PatternImage(7, 3);
  RgbaImage mirrored = pattern;
  for (int y = 0; y < pattern.height; ++y)
    for (int x = 0; x < pattern.width; ++x) mirrored.at(x, y) = pattern.at(pattern.width - 1 - x, y);
  const std::string tga32 = tess_test::MakeTga(alpha, 32, false, false);  // descriptor at 17
  const std::string tga24 = tess_test::MakeTga(pattern, 24, false, false);
  struct Case {
    const char* name;
    std::string bytes;
    bool alpha;
    const RgbaImage& want;
  };
  // Only byte 17 changes. Low bits 1 still give alpha, while 0 drops it even though each pixel has
  // 32 bits. Bit 4 (0x10) on a 24-bit file mirrors each row.
  const Case cases[] = {
      {"32-bit, eight alpha bits", tga32, true, alpha},
      {"32-bit, one alpha bit", Patch(tga32, 17, {0x01}), true, alpha},
      {"32-bit, no alpha bits", Patch(tga32, 17, {0x00}), false, alpha},
      {"24-bit, left to right", tga24, false, pattern},
      {"24-bit, right to left", Patch(tga24, 17, {0x10}), false, mirrored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture pic;
    ASSERT_TRUE(Decode(pic, c.bytes, kPictureTga)) << pic.LastError();
    EXPECT_EQ(pic.HasAlpha(), c.alpha);
    ExpectPixels(pic, c.want, 0, c.alpha);
  }
}

// A PCX run byte keeps the count in its low six bits: one colour across a row is one run of up
// to 63 pixels.
TEST(PictureDecode, PcxRunsHoldUpTo63Pixels) {
  for (int width : {31, 32, 63, 64}) {
    SCOPED_TRACE(width);
    // A flat row of one colour: 63 pixels fit in one run and 64 need a second, while 31 and 32
    // cover the short cases.
    const RgbaImage flat(width, 2, kPalette4[2]);
    Picture pic;
    ASSERT_TRUE(Decode(pic, tess_test::MakePcx(flat, true, kPalette4), kPicturePcx)) << pic.LastError();
    ExpectPixels(pic, flat, 0, false);
  }
}

TEST(PictureDecode, SizesOutsideTheLimitsAreRefusedWithTheirText) {
  const RgbaImage img = tess_test::PatternImage(4, 4);
  const std::string bmp = tess_test::MakeBmp(img, 24);        // width at 18, height at 22 (LE32)
  const std::string tga = tess_test::MakeTga(img, 24, false, false);  // width at 12, height at 14
  const std::string ras = tess_test::MakeRas(img, 24, false);  // width at 4, height at 8 (BE32)
  const std::string png = tess_test::MakePng(img);             // IHDR width at 16
  // Each patch writes the size its name states, in the byte order noted at the sample; zero sizes
  // must give the size error and huge ones the memory error.
  const struct {
    const char* name;
    int type;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"bmp width 0", kPictureBmp, Patch(bmp, 18, {0, 0, 0, 0}), kPictureErrorSize},
      {"bmp width 65536", kPictureBmp, Patch(bmp, 18, {0, 0, 1, 0}), kPictureErrorMemory},
      {"bmp 30000 x 30000", kPictureBmp, Patch(Patch(bmp, 18, {0x30, 0x75, 0, 0}), 22, {0x30, 0x75, 0, 0}),
       kPictureErrorMemory},
      {"tga height 0", kPictureTga, Patch(tga, 14, {0, 0}), kPictureErrorSize},
      {"ras 65535 x 65535", kPictureRas, Patch(Patch(ras, 4, {0, 0, 0xFF, 0xFF}), 8, {0, 0, 0xFF, 0xFF}),
       kPictureErrorMemory},
      {"ras width 70000", kPictureRas, Patch(ras, 4, {0, 1, 0x11, 0x70}), kPictureErrorMemory},
      {"wbmp 0 wide", kPictureWbmp, std::string("\0\0\0\x05", 4) + std::string(10, '\0'), kPictureErrorSize},
      {"pnm 0 high", kPicturePnm, std::string("P5 4 0 255\n"), kPictureErrorSize},
      {"pgx 70000 wide", kPicturePgx, std::string("PG ML +8 70000 1\n") + std::string(70000, 'a'), kPictureErrorMemory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picture pic;
    EXPECT_FALSE(Decode(pic, c.bytes, c.type));
    EXPECT_FALSE(pic.IsValid());
    EXPECT_EQ(pic.LastError(), c.error);
  }
  // A PNG header of 70000 x 4, with the header's CRC made right again.
  std::string wide = Patch(png, 16, {0, 1, 0x11, 0x70});
  // The CRC covers the chunk type and its 13 data bytes, 17 bytes from offset 12 (after the 8-byte
  // signature and 4-byte length), so it is written at 12 + 17 = 29.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(wide.data() + 12), 17);
  wide = Patch(wide, 29, {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  Picture pic;
  EXPECT_FALSE(Decode(pic, wide, kPicturePng));
  EXPECT_EQ(pic.LastError(), kPictureErrorMemory);
}

TEST(PictureDecode, GifScreenBeyondTheBufferLimitIsRefused) {
  // 40000 x 40000 canvas: each composed frame would need 4.8 GB.
  std::string gif = tess_test::MakeGif(4, 4, kPalette4, {Solid(0, 0, 4, 4, 1, 0, 0)});
  // Bytes 6 to 9 hold the screen width and height, little-endian; these become 40000 each, 1.6
  // billion pixels per frame.
  gif = Patch(gif, 6, {0x40, 0x9C, 0x40, 0x9C});
  Picture pic;
  EXPECT_FALSE(Decode(pic, gif, kPictureGif));
  EXPECT_EQ(pic.LastError(), kPictureErrorMemory);
}

// A PNG with an extra chunk of `type` holding `data` (or stating `length` without holding it)
// right after the header chunk.
std::string WithChunk(const std::string& png, const char* type, const std::string& data, uint32_t length = 0) {
  // Writes a 32-bit value most significant byte first, as PNG stores lengths and CRCs.
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  std::string chunk = std::string(type, 4) + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  // The first 33 bytes are the 8-byte signature and the 25-byte header chunk, so the new chunk
  // follows the header.
  std::string out = png.substr(0, 33) + be32(length ? length : static_cast<uint32_t>(data.size())) + chunk;
  // With a stated length the file stops after the data, with no CRC and none of the rest of the
  // PNG.
  if (!length) out += be32(static_cast<uint32_t>(crc)) + png.substr(33);
  return out;
}

TEST(PictureDecode, PngTextChunksCostNothingWhateverTheyState) {
  const RgbaImage img = tess_test::PatternImage(6, 4);
  const std::string png = tess_test::MakePng(img);
  // 57 bytes: the header, then a text chunk that states 60 MB and ends after 16.
  const std::string bomb = WithChunk(png, "tEXt", std::string("Comment\0xxxxxxxx", 16), 60000000);
  // 33 bytes of signature and header, 4 of length, 4 of type and 16 of data.
  ASSERT_EQ(bomb.size(), 57u);
  for (const char* type : {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT"}) {
    SCOPED_TRACE(type);
    std::string bytes = bomb;
    // The chunk type sits at 33 + 4 = 37; each listed type is tried with the same false length.
    bytes.replace(37, 4, type);
    // Decoding must fail while allocating within 4 MB, far below the 60 MB the chunk states.
    EXPECT_TRUE(tess_test::RunsWithinMemory(size_t{4} << 20, [&] {
      Picture pic;
      return !Decode(pic, bytes, kPicturePng) && !pic.IsValid();
    }));
  }
  // Good files with such chunks stay readable.
  Picture pic;
  ASSERT_TRUE(Decode(pic, WithChunk(png, "tEXt", std::string("Title\0a picture", 15)), kPicturePng)) << pic.LastError();
  ExpectPixels(pic, img, 0, false);
}

TEST(PictureDecode, TiffStatingAHugePageAllocatesNothingLargeBeforeItsStripsRead) {
  // 11000 x 11000 grey, one uncompressed strip that holds 16 bytes instead of 121 MB.
  using tess_test::Le16;
  using tess_test::Le32;
  auto entry = [](int tag, int type, uint32_t value) {
    // A 12-byte directory entry with count 1: a SHORT (type 3) value fills the first two of its
    // four value bytes, a LONG (type 4) all four.
    return Le16(tag) + Le16(type) + Le32(1) + (type == 3 ? Le16(static_cast<int>(value)) + Le16(0) : Le32(value));
  };
  const int kEntries = 9;
  // The strip data follows the 8-byte header, the 2-byte entry count, 9 entries of 12 bytes and
  // the 4-byte next-directory offset: 8 + 2 + 108 + 4 = 122.
  const uint32_t data = 8 + 2 + kEntries * 12 + 4;
  // Tags give width and height 11000, 8 bits per sample, no compression, one sample, and all rows
  // in one strip stated as 16 bytes.
  const std::string tiff = std::string("II*\0", 4) + Le32(8) + Le16(kEntries) + entry(256, 4, 11000) +
                           entry(257, 4, 11000) + entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) +
                           entry(273, 4, data) + entry(277, 3, 1) + entry(278, 4, 11000) + entry(279, 4, 16) +
                           Le32(0) + std::string(16, '\x40');
  // Failing within 32 MB shows that no buffer for the full page was allocated before the short
  // strip was found.
  EXPECT_TRUE(tess_test::RunsWithinMemory(size_t{32} << 20, [&] {
    Picture pic;
    return !Decode(pic, tiff, kPictureTiff) && !pic.IsValid();
  }));
}

TEST(PictureFrames, AnimationsStopAtTheFrameCap) {
  const std::vector<Rgba> pal = {{1, 2, 3}, {4, 5, 6}};
  std::vector<GifFrame> frames;
  // 1200 one-pixel frames alternating between indices 0 and 1.
  for (int i = 0; i < 1200; ++i) frames.push_back(Solid(0, 0, 1, 1, static_cast<uint8_t>(i & 1), 1, 0));
  Picture pic;
  ASSERT_TRUE(Decode(pic, tess_test::MakeGif(1, 1, pal, frames), kPictureGif)) << pic.LastError();
  // Decoding stops at 1000 frames and still succeeds.
  ASSERT_EQ(pic.FrameCount(), 1000);
  // Frame 999 used index 999 & 1 = 1, palette entry (4,5,6), read back blue first.
  EXPECT_EQ(pic.Frame(999)->GetPixelColor(0, 0), (RgbQuad{6, 5, 4, 255}));
}

TEST(PictureDecode, RleRunsPastTheWidthStopAtItsEdge) {
  // One row of 4 pixels and 9 million runs of 255 pixels without a line end: the column would
  // pass INT_MAX if it kept counting.
  std::string stream;
  // Room for the 4 leading bytes and two bytes per run.
  stream.reserve(18000004);
  stream += std::string("\x02\x07\x01\x05", 4);
  // Each two-byte run repeats index 9 for 255 pixels; 9 million of them would carry the column to
  // about 2.3 billion, past INT_MAX (2147483647).
  for (int i = 0; i < 9000000; ++i) stream += "\xFF\x09";
  stream += std::string("\0\x01", 2);
  Picture pic;
  ASSERT_TRUE(Decode(pic, tess_test::MakeRleBmp(4, 1, 8, stream), kPictureBmp)) << pic.LastError();
  const int want[4] = {7, 7, 5, 9};
  // The leading runs give columns 0 to 2 as listed in want, and the first long run fills column 3;
  // the decode must succeed with every later pixel falling past the edge.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(pic.GetPixelIndex(x, 0), want[x]) << x;
}

TEST(PictureDecode, FewBitColoursRoundToEightBits) {
  // 5-bit TGA channels: level v becomes round(v x 255 / 31).
  using tess_test::Le16;
  // Offsets 12 and 14 hold width 32 and height 1, one pixel per level.
  std::string tga = std::string("\0\0\x02", 3) + std::string(9, '\0') + Le16(32) + Le16(1) + "\x10\x20";
  // Puts level v in all three 5-bit channels of a 16-bit pixel.
  for (int v = 0; v < 32; ++v) tga += Le16(v << 10 | v << 5 | v);
  Picture pic;
  ASSERT_TRUE(Decode(pic, tga, kPictureTga)) << pic.LastError();
  for (int v = 0; v < 32; ++v) {
    // Worked: level 16 gives (16*255 + 15) / 31 = 4095 / 31 = 132.
    const auto want = static_cast<uint8_t>((v * 255 + 15) / 31);
    EXPECT_EQ(pic.GetPixelColor(v, 0, false), (RgbQuad{want, want, want, 0})) << v;
  }
  // CMYK JPEG (inverted, as Adobe writes it): each channel is round(stored x K / 255), with the
  // stored values as TurboJPEG itself reads them back.
  const std::string jpeg = tess_test::MakeCmykJpeg(tess_test::PatternImage(16, 8));
  std::vector<uint8_t> cmyk(16 * 8 * 4);
  tjhandle tj = tjInitDecompress();
  // Reads the CMYK samples back as TurboJPEG decodes them: 4 bytes a pixel, 64-byte rows, 8 rows.
  ASSERT_EQ(tjDecompress2(tj, reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), cmyk.data(), 16, 64, 8,
                          TJPF_CMYK, 0),
            0);
  tjDestroy(tj);
  ASSERT_TRUE(Decode(pic, jpeg, kPictureJpeg)) << pic.LastError();
  for (int i = 0; i < 16 * 8; ++i) {
    const uint8_t* s = &cmyk[static_cast<size_t>(i) * 4];
    // Scales channel c by the K channel at index 3 with rounding; channels 0, 1 and 2 become red,
    // green and blue.
    auto round = [&](int c) { return static_cast<uint8_t>((s[c] * s[3] + 127) / 255); };
    // Rows are flipped to bottom-up, and RgbQuad lists blue first, so channel 2 goes in front.
    EXPECT_EQ(pic.GetPixelColor(i % 16, 7 - i / 16, false), (RgbQuad{round(2), round(1), round(0), 0})) << i;
  }
}

}  // namespace
}  // namespace tess
