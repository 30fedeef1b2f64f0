/*
 * Checks that ConvertPictureFile(kind, path) writes the picture beside its source under the same
 * stem, with the extension its kind names (0 JPEG, 1 BMP, 2 PNG, 3 GIF), and returns that path, or
 * returns an empty string and writes nothing. Each test puts a small encoded picture in a
 * temporary folder, converts it, and then reads back the result's format and pixels, its file
 * mode, or what is left in the folder.
 */
#include "imaging/picture_convert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/image/picture_types.h"
#include "picture_fixtures.h"
#include "support/picture_maker.h"
#include "support/temp_dir.h"

namespace tess {
namespace {

// Rows 8 to 15 become blue and rows 0 to 7 stay red. The round trip reads y 12 as top and y 3 as
// bottom, so a converter that flipped rows or swapped red and blue fails.
Picture Sample() {
  Picture p = tess_test::SolidPicture(16, 16, {0, 0, 255, 0});
  for (int y = 8; y < 16; ++y)
    for (int x = 0; x < 16; ++x) p.SetPixelColor(x, y, {255, 0, 0, 0});  // top half blue
  return p;
}

TEST(ConvertPictureFile, WritesTheFormatTheNewExtensionNames) {
  tess_test::TempDir dir;
  const struct {
    const char* source;
    int source_type;
    int kind;
    const char* target;
    int target_type;
  } cases[] = {
      {"a.png", kPicturePng, 0, "a.jpg", kPictureJpeg},
      {"b.png", kPicturePng, 1, "b.bmp", kPictureBmp},
      {"c.bmp", kPictureBmp, 2, "c.png", kPicturePng},
      {"d.bmp", kPictureBmp, 3, "d.gif", kPictureGif},
  };
  for (const auto& c : cases) {
    const std::string bytes = tess_test::Encoded(Sample(), c.source_type);
    const auto source = dir.Write(c.source, bytes);
    const std::string out = ConvertPictureFile(c.kind, source.string());
    ASSERT_EQ(out, (dir.path() / c.target).string()) << c.source;
    EXPECT_EQ(tess_test::TempDir::Read(source), bytes);  // source untouched
    const std::string written = tess_test::TempDir::Read(out);
    // The format is judged from the written bytes, not the name, so a file that was merely renamed
    // fails this check.
    EXPECT_EQ(PictureTypeByMagic(reinterpret_cast<const uint8_t*>(written.data()), written.size()),
              c.target_type);
    Picture back;
    ASSERT_TRUE(back.Decode(reinterpret_cast<const uint8_t*>(written.data()), written.size(), c.target_type));
    EXPECT_EQ(back.Width(), 16);
    EXPECT_EQ(back.Height(), 16);
    RgbQuad top = back.GetPixelColor(3, 12, false), bottom = back.GetPixelColor(3, 3, false);
    // Thresholds rather than exact values, since JPEG is lossy.
    EXPECT_GT(top.blue, 200) << c.target;
    EXPECT_LT(top.red, 60) << c.target;
    EXPECT_GT(bottom.red, 200) << c.target;
  }
}

// A converted picture is a new file like any other: the mode open(2) would give it, whatever
// the source's mode and never only its owner's.
TEST(ConvertPictureFile, TheNewPictureGetsTheModeOfAnyNewFile) {
  const struct {
    mode_t umask, source, want;
  } cases[] = {{022, 0644, 0644}, {022, 0600, 0644}, {027, 0644, 0640}, {002, 0444, 0664}};
  // The umask is 022 around every file the test writes itself, so only the conversion sees the
  // case's umask; umask 027 turns 0666 into 0640 even when the source is 0644.
  const mode_t saved = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "umask " << c.umask << ", source " << c.source);
    tess_test::TempDir dir;
    const auto source = dir.Write("a.png", tess_test::Encoded(Sample(), kPicturePng));
    // Source modes such as 0600 or read-only 0444 must not carry over to the output.
    std::filesystem::permissions(source, static_cast<std::filesystem::perms>(c.source));
    ::umask(c.umask);
    const std::string out = ConvertPictureFile(0, source.string());
    ::umask(022);
    ASSERT_FALSE(out.empty());
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // Only permission bits are compared; the file-type bits of st_mode are masked off.
    EXPECT_EQ(st.st_mode & 07777, c.want) << std::oct << (st.st_mode & 07777);
  }
  ::umask(saved);
}

// The temp file of a conversion does not grow with the new name: a name of 255 bytes, the file
// system's limit, converts like any other and leaves no temp file.
TEST(ConvertPictureFile, ANameAtTheLengthLimitConverts) {
  tess_test::TempDir dir;
  for (size_t length : {245u, 255u}) {
    SCOPED_TRACE(length);
    // Four bytes are left for the extension, so the 255 case names a file of exactly 255 bytes,
    // and .bmp to .png keeps that length.
    const std::string stem(length - 4, 'n');
    const std::string bytes = tess_test::Encoded(Sample(), kPictureBmp);
    const auto source = dir.Write(stem + ".bmp", bytes);
    const std::string out = ConvertPictureFile(2, source.string());
    ASSERT_EQ(out, (dir.path() / (stem + ".png")).string());
    const std::string written = tess_test::TempDir::Read(out);
    Picture back;
    ASSERT_TRUE(back.Decode(reinterpret_cast<const uint8_t*>(written.data()), written.size(), kPicturePng));
    EXPECT_EQ(back.Width(), 16);
    // Both files are removed each round, so the final emptiness check catches any temp file left
    // by either conversion.
    std::filesystem::remove(source);
    std::filesystem::remove(out);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A palette PNG with two transparent entries decodes into 8 bits with an alpha plane; its GIF
// keeps every visible colour and makes the clear pixels the transparent index.
TEST(ConvertPictureFile, PalettePngWithTransparencyBecomesAnEqualGif) {
  tess_test::TempDir dir;
  std::vector<tess_test::Rgba> palette;
  for (int i = 0; i < 256; ++i)
    palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), uint8_t(i < 2 ? 0 : 255)});
  tess_test::RgbaImage image(32, 8);
  // 37 is coprime to 256, so each palette entry, both transparent ones included, lands in exactly
  // one pixel.
  for (int i = 0; i < 256; ++i) image.pixels[i] = palette[(i * 37) % 256];
  const auto png = dir.Write("shape.png", tess_test::MakePalettePng(image, palette));
  Picture decoded;
  const std::string png_bytes = tess_test::TempDir::Read(png);
  ASSERT_TRUE(decoded.Decode(reinterpret_cast<const uint8_t*>(png_bytes.data()), png_bytes.size(), kPicturePng));
  // These pin down the input under test: an 8-bit picture with an alpha plane, not one already
  // expanded to full colour.
  ASSERT_EQ(decoded.Bpp(), 8);
  ASSERT_TRUE(decoded.HasAlpha());

  const std::string gif = ConvertPictureFile(3, png.string());
  ASSERT_EQ(gif, (dir.path() / "shape.gif").string());
  int colours = 0;
  const tess_test::RgbaImage back = tess_test::ReadGif(tess_test::TempDir::Read(gif), &colours);
  ASSERT_EQ(back.width, 32) << "giflib cannot read the file";
  ASSERT_EQ(back.height, 8);
  // Every entry is used once, so the GIF must keep all 256 colours without merging any.
  EXPECT_EQ(colours, 256);
  for (int i = 0; i < 256; ++i) {
    const tess_test::Rgba& want = image.pixels[i];
    const tess_test::Rgba& got = back.pixels[i];
    // A clear pixel's colour is not kept, so only its alpha is compared.
    if (want.a == 0) {
      EXPECT_EQ(got.a, 0) << i;
    } else {
      EXPECT_EQ(got, want) << i;
    }
  }
}

TEST(ConvertPictureFile, RefusesRatherThanOverwriteOrFlatten) {
  tess_test::TempDir dir;
  const auto jpg = dir.Write("photo.jpg", tess_test::MakeJpeg(8, 8));
  EXPECT_EQ(ConvertPictureFile(0, jpg.string()), "");  // already JPEG
  const auto gif = dir.Write("still.gif", tess_test::Encoded(Sample(), kPictureGif));
  const auto existing = dir.Write("still.bmp", "keep me");
  // A target that already exists is refused and left as it was.
  EXPECT_EQ(ConvertPictureFile(1, gif.string()), "");
  EXPECT_EQ(tess_test::TempDir::Read(existing), "keep me");
  const auto animated = dir.Write("anim.gif", tess_test::MakeAnimatedGif(8, 8, 2, 10));
  EXPECT_EQ(ConvertPictureFile(2, animated.string()), "");  // never flattened
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "anim.png"));
  // A name with no extension and bytes that no decoder accepts are both refused, and no partial
  // output is left.
  EXPECT_EQ(ConvertPictureFile(2, dir.Write("noext", "x").string()), "");
  EXPECT_EQ(ConvertPictureFile(2, dir.Write("broken.bmp", std::string(64, 'B')).string()), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "broken.png"));
  EXPECT_EQ(ConvertPictureFile(7, jpg.string()), "");
  // Nothing but the files written above is left in the folder (no temp files).
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  // Six: photo.jpg, still.gif, still.bmp, anim.gif, noext and broken.bmp; any temp or partial
  // output would raise the count.
  EXPECT_EQ(files, 6);
}

}  // namespace
}  // namespace tess
