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

const char* PictureTypeExtension(int type) {
  for (const TypeExtension& e : kExtensions)
    if (e.type == type) return e.extension;
  return nullptr;
}

}  // namespace tess
