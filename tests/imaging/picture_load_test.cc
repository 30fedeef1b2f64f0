#include <gtest/gtest.h>

#include <random>

#include "imaging/image_view.h"
#include "imaging/picture_draw.h"
#include "picture_fixtures.h"
#include "support/alloc_limit.h"
#include "support/picture_maker.h"
#include "support/temp_dir.h"

// A single allocation beyond 1 GiB fails at once instead of being zero-filled: a regression in
// the size checks then ends this test quickly, without touching gigabytes of a shared machine.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1024"; }

namespace tess {
namespace {

class PictureLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageView_Init(view);
    ImageView_Setup(view, 160, 120, 0x000000, 0xFFFFFF);
  }
  void TearDown() override { ImageView_Free(view); }
  ImageView view;
  tess_test::TempDir dir;
};

TEST_F(PictureLoad, FastJpegPathPicksTheNearestScale) {
  const struct {
    int width, height, view_w, view_h;
    bool fit;
    int want_w, want_h;
  } cases[] = {
      {4000, 3000, 160, 120, true, 500, 375},     // ratio 25: 1/8
      {400, 300, 400, 300, true, 400, 300},       // ratio 1: full size
      {1040, 780, 160, 120, false, 1040, 780},    // the viewer decodes in full
      {1040, 780, 160, 120, true, 130, 98},       // ratio 6.5: 1/8, rounded up
      {192, 144, 160, 120, true, 168, 126},       // ratio 1.2: 7/8
      {480, 360, 160, 120, true, 180, 135},       // ratio 3: 3/8
  };
  const std::string large = tess_test::MakeJpeg(4000, 3000);
  for (const auto& c : cases) {
    ImageView_Setup(view, c.view_w, c.view_h, 0, 0);
    const std::string jpeg = c.width == 4000 ? large : tess_test::MakeJpeg(c.width, c.height);
    ASSERT_TRUE(ImageView_Load(view, reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), c.fit))
        << c.width;
    EXPECT_EQ(view.picture->Width(), c.want_w) << c.width << " in " << c.view_w;
    EXPECT_EQ(view.picture->Height(), c.want_h) << c.width << " in " << c.view_w;
    EXPECT_EQ(view.picture->source_jpeg_width, c.width);
    EXPECT_EQ(view.picture->source_jpeg_height, c.height);
    EXPECT_EQ(view.picture->Bpp(), 24);
  }
  // The colour survives the path (bottom-up BGR rows); JPEG is lossy, so within a few levels.
  RgbQuad px = view.picture->GetPixelColor(10, 10);
  EXPECT_NEAR(px.blue, 40, 4);
  EXPECT_NEAR(px.green, 120, 4);
  EXPECT_NEAR(px.red, 200, 4);
}

TEST_F(PictureLoad, JpegsOfMoreScansThanTheLimitAreRefusedOnEveryPath) {
  const std::string jpeg = tess_test::MakeManyScanJpeg(16, 16);
  const auto* bytes = reinterpret_cast<const uint8_t*>(jpeg.data());
  // A sound file: TurboJPEG without the scan limit reads it.
  std::vector<uint8_t> grey(16 * 16);
  tjhandle tj = tjInitDecompress();
  EXPECT_EQ(tjDecompress2(tj, bytes, jpeg.size(), grey.data(), 16, 16, 16, TJPF_GRAY, 0), 0);
  tjDestroy(tj);
  for (bool fit : {true, false}) {
    EXPECT_FALSE(ImageView_Load(view, bytes, jpeg.size(), fit)) << fit;
    EXPECT_FALSE(view.picture->IsValid());
  }
}

// A JPEG with an EXIF block stating `orientation`, in big- or little-endian TIFF order.
std::string WithExifOrientation(const std::string& jpeg, int orientation, bool little_endian) {
  auto u16 = [&](int v) {
    return little_endian ? std::string{char(v & 0xFF), char(v >> 8)} : std::string{char(v >> 8), char(v & 0xFF)};
  };
  auto u32 = [&](uint32_t v) { return little_endian ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF); };
  // Two entries, the orientation second, so the reader walks the directory.
  const std::string tiff = (little_endian ? std::string("II") : std::string("MM")) + u16(42) + u32(8) + u16(2) +
                           u16(0x010F) + u16(2) + u32(4) + std::string("Cam", 4) + u16(0x0112) + u16(3) + u32(1) +
                           u16(orientation) + u16(0) + u32(0);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const int length = static_cast<int>(body.size()) + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + std::string{char(length >> 8), char(length & 0xFF)} + body + jpeg.substr(2);
}

TEST_F(PictureLoad, ExifOrientationTurnsPhotographsUpright) {
  // 320 x 160 with its red quarter top left; the thumbnail view takes it at a reduced size.
  tess_test::RgbaImage img(320, 160, {255, 255, 255});
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 160; ++x) img.at(x, y) = {255, 0, 0};
  const std::string jpeg = tess_test::MakeJpeg(img, 95);
  const struct {
    int orientation;
    bool turned;         // a quarter turn: width and height swap
    int red_qx, red_qy;  // the red quarter, visually
  } cases[] = {{1, false, 0, 0}, {2, false, 1, 0}, {3, false, 1, 1}, {4, false, 0, 1},
               {5, true, 0, 0},  {6, true, 1, 0},  {7, true, 1, 1},  {8, true, 0, 1}};
  ImageView_Setup(view, 80, 80, 0, 0);
  for (const auto& c : cases) {
    for (bool fit : {false, true}) {
      SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << (fit ? " fitted" : ""));
      const std::string bytes = WithExifOrientation(jpeg, c.orientation, c.orientation % 2 == 0);
      ASSERT_TRUE(ImageView_Load(view, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fit));
      const Picture& pic = *view.picture;
      const int w = pic.Width(), h = pic.Height();
      EXPECT_EQ(w > h, !c.turned);
      EXPECT_EQ(view.picture->source_jpeg_width, c.turned ? 160 : 320);
      EXPECT_EQ(view.picture->source_jpeg_height, c.turned ? 320 : 160);
      for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
          const RgbQuad p = pic.GetPixelColor(w / 4 + qx * w / 2, h - 1 - (h / 4 + qy * h / 2), false);
          const bool red = qx == c.red_qx && qy == c.red_qy;
          EXPECT_EQ(p.green < 60, red) << qx << "," << qy;
        }
    }
  }
}

TEST_F(PictureLoad, PngNamedJpgFallsBackToTheTryList) {
  Picture src = tess_test::SolidPicture(7, 5, {10, 20, 30, 0});
  src.SetPixelColor(0, 4, {255, 0, 0, 0});  // top-left pixel blue
  const auto path = dir.Write("really_png.jpg", tess_test::Encoded(src, kPicturePng));
  ASSERT_TRUE(ImageView_Load(view, path.string(), true));
  EXPECT_EQ(view.picture->Type(), kPicturePng);
  EXPECT_EQ(view.picture->Width(), 7);
  EXPECT_EQ(view.picture->source_jpeg_width, 0);
  EXPECT_EQ(view.picture->GetPixelColor(0, 4, false), (RgbQuad{255, 0, 0, 0}));
  EXPECT_EQ(view.picture->GetPixelColor(6, 0, false), (RgbQuad{10, 20, 30, 0}));
}

TEST_F(PictureLoad, FitKeepsTheFirstFrameOnly) {
  const std::string gif = tess_test::MakeAnimatedGif(6, 4, 3, 25);
  const auto* bytes = reinterpret_cast<const uint8_t*>(gif.data());
  ASSERT_TRUE(ImageView_Load(view, bytes, gif.size(), false));
  ASSERT_EQ(view.picture->FrameCount(), 3);
  EXPECT_EQ(view.picture->Frame(1)->GetPixelColor(2, 2, false), (RgbQuad{0, 0, 255, 0}));
  EXPECT_EQ(view.picture->FrameDelay(), 25);
  ASSERT_TRUE(ImageView_Load(view, bytes, gif.size(), true));
  EXPECT_EQ(view.picture->FrameCount(), 1);
  EXPECT_EQ(view.picture->GetPixelColor(2, 2, false), (RgbQuad{0, 0, 0, 0}));
}

TEST_F(PictureLoad, FailuresLeaveNoPicture) {
  const auto garbage = dir.Write("noise.png", std::string(200, '\x5A'));
  const auto tiny = dir.Write("tiny.bmp", "BM0123456789");
  const std::string jpeg = tess_test::MakeJpeg(64, 64);
  const auto truncated = dir.Write("cut.jpg", jpeg.substr(0, jpeg.size() / 3));
  const std::string good = tess_test::Encoded(tess_test::SolidPicture(3, 2, {1, 2, 3, 0}), kPicturePng);
  for (const std::string& path :
       {garbage.string(), tiny.string(), (dir.path() / "missing.png").string(),
        std::string("<[*]>") + garbage.string(), dir.str()}) {
    // Each failure follows a good load, so a picture left over from it would show.
    ASSERT_TRUE(ImageView_Load(view, reinterpret_cast<const uint8_t*>(good.data()), good.size(), true));
    EXPECT_FALSE(ImageView_Load(view, path, true)) << path;
    EXPECT_FALSE(view.picture->IsValid()) << path;
  }
  // A truncated JPEG either fails or decodes what is there, never more than its header says.
  if (ImageView_Load(view, truncated.string(), false)) {
    EXPECT_EQ(view.picture->Width(), 64);
  }
  EXPECT_FALSE(ImageView_Load(view, nullptr, 0, true));
}

// Tiny files that state pictures whose 32-bit surface would take gigabytes. Decoding and showing
// them is refused at once, with the size limit's text where the size is beyond it, and never
// holds more than a few megabytes.
TEST_F(PictureLoad, PictureBombsAreRefusedBeforeAnythingLargeIsAllocated) {
  // JBIG: a 20-byte header of one plane, 65535 x 65535.
  const std::string jbig = std::string("\0\0\x01\0\0\0\xFF\xFF\0\0\xFF\xFF", 12) +
                           std::string("\0\0\0\x80\0\0\0\0", 8) + std::string(16, '\0');
  // PCX: 1 bit, 65535 x 65535, run-length pairs enough to cover every line (a few MB).
  using tess_test::Le16;
  std::string pcx = std::string("\x0A\x05\x01\x01", 4) + Le16(0) + Le16(0) + Le16(65534) + Le16(65534) +
                    Le16(72) + Le16(72) + std::string(48, '\0') + '\0' + '\x01' + Le16(8192);
  pcx.resize(128, '\0');
  for (size_t i = 0; i < 8192u * 65535 / 63 + 1; ++i) pcx += "\xFF\xFF";
  const struct {
    const char* name;
    std::string bytes;
    int type;
    const char* error;
  } cases[] = {
      {"huge", jbig, kPictureJbig, kPictureErrorMemory},
      {"huge.pcx", pcx, kPicturePcx, kPictureErrorMemory},
      // 120 bytes for 65535 x 16383 at 4 bits: within the byte limit, not the pixel limit.
      {"wide.bmp", tess_test::MakeRleBmp(65535, 16383, 4, std::string("\0\x01", 2)), kPictureBmp, kPictureErrorMemory},
      // Within both limits, but two bytes of runs cannot cover 11000 x 11000 pixels.
      {"blank.bmp", tess_test::MakeRleBmp(11000, 11000, 8, std::string("\x02\x07\0\x01", 4)), kPictureBmp,
       "BMP: truncated RLE data"},
  };
  for (const auto& c : cases) {
    const auto path = dir.Write(c.name, c.bytes).string();
    const bool refused = tess_test::RunsWithinMemory(size_t{32} << 20, [&] {
      Picture pic;
      const bool decoded = pic.Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.type);
      ImageView_Show(view, path);
      return !decoded && pic.LastError() == c.error && !view.cached && !view.picture->IsValid() &&
             view.picture->LastError() == c.error;
    });
    EXPECT_TRUE(refused) << c.name;
  }
}

TEST_F(PictureLoad, ReadBufferShrinksBackAfterALargeFile) {
  // Noise compresses badly, so this PNG is well over the 1 MiB buffer.
  Picture noise;
  ASSERT_TRUE(noise.Create(800, 800, 24));
  std::mt19937 rng(7);
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 800 * 3; ++x) noise.Bits(y)[x] = static_cast<uint8_t>(rng());
  const std::string png = tess_test::Encoded(noise, kPicturePng);
  ASSERT_GT(png.size(), size_t{0x100000});
  const auto path = dir.Write("noise.png", png);
  ASSERT_TRUE(ImageView_Load(view, path.string(), true));
  EXPECT_EQ(view.picture->Width(), 800);
  EXPECT_EQ(view.read_buffer.capacity, size_t{0x100000});
}

}  // namespace
}  // namespace tess
