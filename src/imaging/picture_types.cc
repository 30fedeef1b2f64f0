/*
 * Works out a picture's format in one of two ways and returns a kPicture constant, or
 * kPictureUnknown when nothing matches. One way reads the file name's extension, compared without
 * regard to case over its last four or five characters. The other reads the first bytes of the
 * content.
 */
#include "imaging/picture_types.h"

#include <cstring>
#include <string>

#include "platform/image/picture.h"

namespace tess {

namespace {

// Lowercases ASCII A to Z only, so the comparison does not depend on the locale. Callers keep n at
// most name.size().
std::string LowerTail(std::string_view name, size_t n) {
  std::string tail(name.substr(name.size() - n));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail;
}

}  // namespace

int PictureTypeByExtension(std::string_view name) {
  // Returning here also keeps LowerTail's substr in range.
  if (name.size() < 4) return kPictureUnknown;
  const std::string e4 = LowerTail(name, 4);
  const std::string e5 = name.size() >= 5 ? LowerTail(name, 5) : std::string();
  if (e4 == ".bmp") return kPictureBmp;
  if (e4 == ".gif") return kPictureGif;
  if (e4 == ".jpg" || e5 == ".jpeg") return kPictureJpeg;
  if (e4 == ".png") return kPicturePng;
  if (e4 == ".mng" || e4 == ".jng") return kPictureMng;
  if (e4 == ".ico") return kPictureIco;
  if (e4 == ".tif" || e5 == ".tiff") return kPictureTiff;
  if (e4 == ".tga") return kPictureTga;
  if (e4 == ".pcx") return kPicturePcx;
  if (e5 == ".wbmp") return kPictureWbmp;
  if (e4 == ".wmf" || e4 == ".emf") return kPictureWmf;
  if (e4 == ".j2k" || e4 == ".jp2") return kPictureJp2;
  if (e4 == ".j2c" || e4 == ".jpc") return kPictureJ2k;
  if (e4 == ".pgx") return kPicturePgx;
  if (e4 == ".pnm" || e4 == ".pgm" || e4 == ".ppm") return kPicturePnm;
  if (e4 == ".ras") return kPictureRas;
  return kPictureUnknown;
}

// Each test first checks that count covers the bytes it reads. The PNG test looks at bytes 1 to 3
// only and leaves byte 0 unchecked.
int PictureTypeByMagic(const uint8_t* bytes, size_t count) {
  if (!bytes) return kPictureUnknown;
  if (count >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return kPictureBmp;
  if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return kPictureJpeg;
  if (count >= 3 && std::memcmp(bytes, "GIF", 3) == 0) return kPictureGif;
  if (count >= 4 && std::memcmp(bytes + 1, "PNG", 3) == 0) return kPicturePng;
  return kPictureUnknown;
}

}  // namespace tess
