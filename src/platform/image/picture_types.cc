#include "platform/image/picture_types.h"

#include <strings.h>

#include <cstring>

#include "platform/image/picture.h"

namespace tess {

namespace {

// Every extension a picture type is known by; the first of a type is the one it is stored under.
struct TypeExtension {
  const char* extension;
  int type;
};
constexpr TypeExtension kExtensions[] = {
    {".bmp", kPictureBmp},  {".gif", kPictureGif},  {".jpg", kPictureJpeg}, {".jpeg", kPictureJpeg},
    {".png", kPicturePng},  {".mng", kPictureMng},  {".jng", kPictureMng},  {".ico", kPictureIco},
    {".tif", kPictureTiff}, {".tiff", kPictureTiff}, {".tga", kPictureTga}, {".pcx", kPicturePcx},
    {".wbmp", kPictureWbmp}, {".wmf", kPictureWmf}, {".emf", kPictureWmf},  {".j2k", kPictureJp2},
    {".jp2", kPictureJp2},  {".j2c", kPictureJ2k},  {".jpc", kPictureJ2k},  {".pgx", kPicturePgx},
    {".pnm", kPicturePnm},  {".pgm", kPicturePnm},  {".ppm", kPicturePnm},  {".ras", kPictureRas},
};

}  // namespace

int PictureTypeByExtension(std::string_view name) {
  if (name.size() < 4) return kPictureUnknown;
  for (const TypeExtension& e : kExtensions) {
    const size_t n = std::strlen(e.extension);
    if (name.size() >= n && strncasecmp(name.data() + name.size() - n, e.extension, n) == 0)
      return e.type;
  }
  return kPictureUnknown;
}

int PictureTypeByMagic(const uint8_t* bytes, size_t count) {
  if (!bytes) return kPictureUnknown;
  if (count >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return kPictureBmp;
  if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return kPictureJpeg;
  if (count >= 3 && std::memcmp(bytes, "GIF", 3) == 0) return kPictureGif;
  if (count >= 4 && std::memcmp(bytes + 1, "PNG", 3) == 0) return kPicturePng;
  return kPictureUnknown;
}

using namespace std::string_view_literals;

namespace {

bool Opens(const uint8_t* bytes, size_t count, std::string_view signature, size_t at = 0) {
  return count >= at + signature.size() && std::memcmp(bytes + at, signature.data(), signature.size()) == 0;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The metafile header the WMF decoder reads: placeable, or a plain header of a memory or disk
// metafile.
bool OpensAsWmf(const uint8_t* b, size_t n) {
  if (Opens(b, n, "\xD7\xCD\xC6\x9A"sv)) return true;
  return n >= 6 && (Le16(b) == 1 || Le16(b) == 2) && Le16(b + 2) == 9 &&
         (Le16(b + 4) == 0x0100 || Le16(b + 4) == 0x0300);
}

bool OpensAsPcx(const uint8_t* b, size_t n) {
  return n >= 4 && b[0] == 0x0A && (b[1] == 0 || (b[1] >= 2 && b[1] <= 5)) && b[2] <= 1 &&
         (b[3] == 1 || b[3] == 2 || b[3] == 4 || b[3] == 8);
}

bool OpensAsPgx(const uint8_t* b, size_t n) {
  if (!Opens(b, n, "PG"sv)) return false;
  size_t i = 2;
  while (i < n && (b[i] == ' ' || b[i] == '\t')) ++i;
  return Opens(b, n, "ML"sv, i) || Opens(b, n, "LM"sv, i);
}

bool OpensAsPnm(const uint8_t* b, size_t n) {
  return n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' &&
         (b[2] == ' ' || b[2] == '\t' || b[2] == '\r' || b[2] == '\n');
}

// An ISO media file's "ftyp" box: its major brand, or a compatible one, is `brand`.
bool HasBrand(const uint8_t* b, size_t n, std::string_view brand) {
  if (!Opens(b, n, "ftyp"sv, 4)) return false;
  const size_t box = size_t{b[0]} << 24 | size_t{b[1]} << 16 | size_t{b[2]} << 8 | b[3];
  const size_t end = box < n ? box : n;
  if (Opens(b, end, brand, 8)) return true;
  for (size_t at = 16; at + 4 <= end; at += 4)
    if (Opens(b, end, brand, at)) return true;
  return false;
}

}  // namespace

int PictureTypeBySignature(const uint8_t* b, size_t n) {
  if (!b) return kPictureUnknown;
  if (Opens(b, n, "\xFF\xD8\xFF"sv)) return kPictureJpeg;
  if (Opens(b, n, "\x89PNG\r\n\x1A\n"sv)) return kPicturePng;
  if (Opens(b, n, "GIF87a"sv) || Opens(b, n, "GIF89a"sv)) return kPictureGif;
  if (Opens(b, n, "BM"sv) && n >= 14) return kPictureBmp;
  // The icon decoder reads icons and cursors; a directory lists one image at least.
  if (n >= 6 && Le16(b) == 0 && (Le16(b + 2) == 1 || Le16(b + 2) == 2) && Le16(b + 4) != 0)
    return kPictureIco;
  if (Opens(b, n, "II*\0"sv) || Opens(b, n, "MM\0*"sv) || Opens(b, n, "II+\0"sv) || Opens(b, n, "MM\0+"sv))
    return kPictureTiff;
  if (Opens(b, n, "\x8AMNG\r\n\x1A\n"sv) || Opens(b, n, "\x8BJNG\r\n\x1A\n"sv)) return kPictureMng;
  if (Opens(b, n, "\0\0\0\x0CjP  \r\n\x87\n"sv)) return kPictureJp2;
  if (Opens(b, n, "\xFF\x4F\xFF\x51"sv)) return kPictureJ2k;
  if (Opens(b, n, "\x59\xA6\x6A\x95"sv)) return kPictureRas;
  if (OpensAsWmf(b, n)) return kPictureWmf;
  if (OpensAsPcx(b, n)) return kPicturePcx;
  if (OpensAsPgx(b, n)) return kPicturePgx;
  if (OpensAsPnm(b, n)) return kPicturePnm;
  return kPictureUnknown;
}

const char* UndecodedPictureExtension(const uint8_t* b, size_t n) {
  if (!b) return nullptr;
  if (Opens(b, n, "RIFF"sv) && Opens(b, n, "WEBP"sv, 8)) return ".webp";
  if (Opens(b, n, "\xFF\x0A"sv) || Opens(b, n, "\0\0\0\x0CJXL \r\n\x87\n"sv))
    return ".jxl";
  if (HasBrand(b, n, "avif") || HasBrand(b, n, "avis")) return ".avif";
  for (const char* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis"})
    if (HasBrand(b, n, brand)) return ".heic";
  if (HasBrand(b, n, "mif1") || HasBrand(b, n, "msf1")) return ".heif";
  return nullptr;
}

int PictureTypeByMediaType(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  value = value.substr(0, value.find_first_of("; \t"));
  static constexpr struct {
    const char* media_type;
    int type;
  } kMediaTypes[] = {
      {"image/jpeg", kPictureJpeg}, {"image/pjpeg", kPictureJpeg}, {"image/png", kPicturePng},
      {"image/gif", kPictureGif}, {"image/bmp", kPictureBmp}, {"image/x-ms-bmp", kPictureBmp},
      {"image/x-icon", kPictureIco}, {"image/vnd.microsoft.icon", kPictureIco},
      {"image/tiff", kPictureTiff}, {"image/x-tga", kPictureTga}, {"image/x-targa", kPictureTga},
      {"image/tga", kPictureTga}, {"image/vnd.wap.wbmp", kPictureWbmp}, {"image/x-pcx", kPicturePcx},
      {"image/wmf", kPictureWmf}, {"image/x-wmf", kPictureWmf}, {"image/jp2", kPictureJp2},
      {"image/x-portable-anymap", kPicturePnm}, {"image/x-portable-pixmap", kPicturePnm},
      {"image/x-portable-graymap", kPicturePnm}, {"image/x-cmu-raster", kPictureRas},
      {"video/x-mng", kPictureMng},
  };
  for (const auto& m : kMediaTypes)
    if (value.size() == std::strlen(m.media_type) && strncasecmp(value.data(), m.media_type, value.size()) == 0)
      return m.type;
  return kPictureUnknown;
}

const char* PictureTypeExtension(int type) {
  for (const TypeExtension& e : kExtensions)
    if (e.type == type) return e.extension;
  return nullptr;
}

}  // namespace tess
