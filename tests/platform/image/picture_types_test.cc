#include "platform/image/picture_types.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/image/picture.h"
#include "support/picture_maker.h"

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

// The rows hold the extensions a catalogue takes as pictures, each with its type, and no other;
// the order in which the decoders try bytes nothing tells; one row per type, each with a
// decoder; and the link suffixes of the types the program shows.
TEST(PictureFormats, HoldTheListsTheProgramReadsPicturesBy) {
  std::map<std::string, int> extensions;
  std::set<int> types;
  std::set<std::string> shown;
  for (const PictureFormat& f : PictureFormats()) {
    EXPECT_TRUE(types.insert(f.type).second) << "a second row of type " << f.type;
    EXPECT_NE(f.decode, nullptr) << f.type;
    EXPECT_EQ(PictureFormatOf(f.type), &f);
    for (const char* e : f.extensions)
      if (e) EXPECT_TRUE(extensions.emplace(e, f.type).second) << e;
    for (const char* e : f.shown)
      if (e) shown.insert(e);
  }
  const std::map<std::string, int> catalogued = {
      {".bmp", 1},  {".gif", 2},  {".jpg", 3},  {".jpeg", 3}, {".png", 4},  {".mng", 17}, {".jng", 17},
      {".ico", 5},  {".tif", 6},  {".tiff", 6}, {".tga", 7},  {".pcx", 8},  {".wbmp", 9}, {".wmf", 10},
      {".emf", 10}, {".j2k", 11}, {".jp2", 11}, {".j2c", 12}, {".jpc", 12}, {".pgx", 13}, {".pnm", 14},
      {".pgm", 14}, {".ppm", 14}, {".ras", 15},
  };
  EXPECT_EQ(extensions, catalogued);
  EXPECT_EQ(types, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
  EXPECT_EQ(PictureFormatOf(kPictureUnknown), nullptr);
  EXPECT_EQ(PictureFormatOf(18), nullptr);
  const std::span<const int> order = PictureTryOrder();
  EXPECT_EQ(std::vector<int>(order.begin(), order.end()),
            (std::vector<int>{4, 2, 1, 3, 6, 7, 5, 11, 8, 9, 10, 12, 13, 14, 15, 16}));
  EXPECT_EQ(shown, (std::set<std::string>{"jpg", "jpeg", "jpe", "png", "gif", "bmp", "tif", "tiff", "jp2", "j2k",
                                          "ico", "tga", "pcx"}));
}

// A server names a type by any of its media types, in any case and with parameters; only the
// types that open with no signature can be told by nothing but a name.
TEST(PictureTypeByMediaType, NamesEachTypeBySeveralSpellings) {
  const struct {
    const char* value;
    int type;
  } cases[] = {
      {"image/jpeg", kPictureJpeg}, {" IMAGE/PJPEG; q=1", kPictureJpeg}, {"image/png;charset=x", kPicturePng},
      {"image/x-ms-bmp", kPictureBmp}, {"image/vnd.microsoft.icon", kPictureIco}, {"image/x-targa", kPictureTga},
      {"image/vnd.wap.wbmp", kPictureWbmp}, {"image/x-portable-graymap", kPicturePnm}, {"video/x-mng", kPictureMng},
      {"image/webp", kPictureUnknown}, {"image/jpe", kPictureUnknown}, {"", kPictureUnknown},
      {"text/html", kPictureUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(PictureTypeByMediaType(c.value), c.type) << c.value;
  for (int type = kPictureUnknown; type <= kPictureMng + 1; ++type)
    EXPECT_EQ(PictureTypeHasNoSignature(type), type == kPictureTga || type == kPictureWbmp) << type;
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

// Every type the decoders read is told by its signature in the files real encoders write,
// and the same bytes decode as that type; TGA, WBMP and JBIG open with no signature.
TEST(PictureTypeBySignature, TellsEveryDecodedTypeThatHasASignature) {
  const tess_test::RgbaImage image = tess_test::PatternImage(12, 9);
  const std::vector<uint8_t> bits(12 * 9, 1);
  const struct {
    std::string bytes;
    int type;  // what the bytes decode as
    int told;  // what the signature tells
  } cases[] = {
      {tess_test::MakeJpeg(image), kPictureJpeg, kPictureJpeg},
      {tess_test::MakePng(image), kPicturePng, kPicturePng},
      {tess_test::MakeGif(2, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}}, {tess_test::GifFrame{0, 0, 2, 1, {0, 1}}}),
       kPictureGif, kPictureGif},
      {tess_test::MakeBmp(image, 24), kPictureBmp, kPictureBmp},
      {tess_test::MakeIco(image, tess_test::IcoKind::kAlpha32), kPictureIco, kPictureIco},
      {tess_test::MakeIco(image, tess_test::IcoKind::kPng), kPictureIco, kPictureIco},
      {tess_test::MakeTiff({image}), kPictureTiff, kPictureTiff},
      {tess_test::MakePcx(image, false), kPicturePcx, kPicturePcx},
      {tess_test::MakeWmf(40, 30, 2, 2, 10, 10, {255, 0, 0, 255}), kPictureWmf, kPictureWmf},
      {tess_test::MakeJpeg2000(image, false), kPictureJp2, kPictureJp2},
      {tess_test::MakeJpeg2000(image, true), kPictureJ2k, kPictureJ2k},
      {tess_test::MakePgx(3, 2, {1, 2, 3, 4, 5, 6}, 8, false), kPicturePgx, kPicturePgx},
      {tess_test::MakePnm(image, 6), kPicturePnm, kPicturePnm},
      {tess_test::MakePnm(image, 1), kPicturePnm, kPicturePnm},
      {tess_test::MakeRas(image, 24, false), kPictureRas, kPictureRas},
      {tess_test::MakeMng({image, image}, 10), kPictureMng, kPictureMng},
      {tess_test::MakeJng(image), kPictureMng, kPictureMng},
      {tess_test::MakeTga(image, 24, false, false), kPictureTga, kPictureUnknown},
      {tess_test::MakeWbmp(12, 9, bits), kPictureWbmp, kPictureUnknown},
      {tess_test::MakeJbig(12, 9, bits), kPictureJbig, kPictureUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
    Picture decoded;
    EXPECT_TRUE(decoded.Decode(bytes, c.bytes.size(), c.type)) << decoded.LastError();
    EXPECT_EQ(PictureTypeBySignature(bytes, c.bytes.size()), c.told);
    EXPECT_EQ(UndecodedPictureExtension(bytes, c.bytes.size()), nullptr);
  }
}

// The formats the program shows nothing of are named by the boxes and chunks they open with;
// text and a cut signature are nothing.
TEST(PictureTypeBySignature, NamesTheFormatsTheDecodersDoNotRead) {
  auto box = [](const std::string& major, const std::string& compatible) {
    std::string body = "ftyp" + major + std::string("\0\0\0\0", 4) + compatible;
    const std::size_t n = body.size() + 4;
    return std::string{'\0', '\0', '\0', static_cast<char>(n)} + body + std::string("\0\0\0\x08meta", 8);
  };
  const struct {
    std::string bytes;
    const char* extension;
  } cases[] = {
      {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), ".webp"},
      {box("avif", "mif1miafMA1B"), ".avif"},
      {box("mif1", "avifmiaf"), ".avif"},
      {box("heic", "mif1heic"), ".heic"},
      {box("mif1", "mif1"), ".heif"},
      {box("isom", "iso2mp41"), nullptr},  // a video
      {std::string("\xFF\x0A\xFA\x7F", 4), ".jxl"},
      {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), nullptr},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", nullptr},
      {"RIFF", nullptr},
  };
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
    const char* got = UndecodedPictureExtension(bytes, c.bytes.size());
    EXPECT_STREQ(got, c.extension) << c.bytes;
    EXPECT_EQ(PictureTypeBySignature(bytes, c.bytes.size()), kPictureUnknown) << c.bytes;
  }
  for (std::string text : {"<html>", "BM", "\xFF\xD8", "II*", "\x89PNG\r\n", "P7 ", "plain text"})
    EXPECT_EQ(PictureTypeBySignature(reinterpret_cast<const uint8_t*>(text.data()), text.size()), kPictureUnknown)
        << text;
  EXPECT_EQ(PictureTypeBySignature(nullptr, 10), kPictureUnknown);
}

}  // namespace
}  // namespace tess

