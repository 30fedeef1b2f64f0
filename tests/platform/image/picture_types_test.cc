#include "platform/image/picture_types.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/image/picture.h"

namespace tess {
namespace {

TEST(PictureTypeByExtension, NamesMapToTypeIds) {
  const struct {
    const char* name;
    int type;
  } cases[] = {
      {"a.bmp", 1},       {"x/y.GIF", 2},     {"photo.jpg", 3},  {"PHOTO.JPEG", 3},
      {"p.png", 4},       {"i.ico", 5},       {"t.tif", 6},      {"t.tiff", 6},
      {"t.tga", 7},       {"p.pcx", 8},       {"w.wbmp", 9},     {"m.wmf", 10},
      {"m.emf", 10},      {"j.j2k", 11},      {"j.jp2", 11},     {"j.j2c", 12},
      {"j.jpc", 12},      {"g.pgx", 13},      {"n.pnm", 14},     {"n.pgm", 14},
      {"n.ppm", 14},      {"s.ras", 15},      {"a.mng", 17},     {"a.JNG", 17},
      {".jpg", 3},        {"jpg", 0},         {"", 0},           {"a.jpe", 0},
      {"a.bmpx", 0},      {"图片.Png", 4},    {"file.jbig", 0},  {"ajpeg", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PictureTypeByExtension(c.name), c.type) << c.name;
}

TEST(PictureTypeByMagic, LooksOnlyAtTheBytesGiven) {
  const struct {
    std::string bytes;
    int type;
  } cases[] = {
      {"BM\x36\x00", 1},
      {"\xFF\xD8\xFF\xE0", 3},
      {"GIF89a", 2},
      {"\x89PNG\r\n", 4},
      {"xPNG", 4},  // the first byte is not looked at
      {"PNG\x00", 0},
      {"B", 0},
      {"\xFF", 0},
      {"GI", 0},
      {"\x89PN", 0},
      {"II*\x00", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PictureTypeByMagic(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
              c.type)
        << c.bytes;
  }
  EXPECT_EQ(PictureTypeByMagic(nullptr, 10), 0);
}

// A type is stored under its usual extension, which reads back as that type.
TEST(PictureTypeExtension, IsTheUsualExtensionAndReadsBackAsItsType) {
  EXPECT_STREQ(PictureTypeExtension(kPictureJpeg), ".jpg");
  EXPECT_STREQ(PictureTypeExtension(kPicturePng), ".png");
  EXPECT_STREQ(PictureTypeExtension(kPictureGif), ".gif");
  EXPECT_STREQ(PictureTypeExtension(kPictureBmp), ".bmp");
  EXPECT_STREQ(PictureTypeExtension(kPictureTiff), ".tif");
  EXPECT_EQ(PictureTypeExtension(kPictureUnknown), nullptr);
  EXPECT_EQ(PictureTypeExtension(kPictureJbig), nullptr);  // no extension names it
  for (int type = kPictureBmp; type <= kPictureMng; ++type) {
    if (const char* ext = PictureTypeExtension(type)) {
      EXPECT_EQ(PictureTypeByExtension(ext), type) << ext;
    }
  }
}

}  // namespace
}  // namespace tess
