/*
 * Shared helpers of the picture codecs: errors reported through the picture's last error, size
 * checks, conversion of a BGRA canvas into a 24-bit picture with its rows reversed, joining
 * decoded frames into one picture, and dispatch by type to a format's decoder or to one of four
 * encoders.
 */
#include "platform/image/codecs.h"

#include "platform/image/picture_types.h"

namespace tess::codec {

bool Fail(Picture& pic, const char* text) {
  pic.SetLastError(text);
  // Always false, so callers can write return Fail(...).
  return false;
}

void SetBlackWhitePalette(Picture& pic, bool one_is_black) {
  const RgbQuad black{0, 0, 0, 0}, white{255, 255, 255, 0};
  // Index 1 is black when one_is_black, otherwise white.
  const RgbQuad colours[2] = {one_is_black ? white : black, one_is_black ? black : white};
  pic.SetPalette(colours, 2);
}

bool CheckSize(Picture& pic, uint64_t width, uint64_t height, int bpp) {
  const char* error = PictureSizeError(width, height, bpp);
  return !error || Fail(pic, error);
}

bool PictureFromCanvas(const uint8_t* bgra, int width, int height, Picture& out) {
  if (!out.Create(width, height, 24)) return false;
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  bool opaque = true;
  // The scan stops at the first pixel that is not fully opaque; only then is an alpha plane made.
  for (size_t i = 3; i < bytes && opaque; i += 4) opaque = bgra[i] == 255;
  if (!opaque) out.AlphaCreate();
  for (int fy = 0; fy < height; ++fy) {
    const uint8_t* src = bgra + static_cast<size_t>(fy) * width * 4;
    // Canvas row 0 goes to the picture's last row.
    const int y = height - 1 - fy;
    uint8_t* dst = out.Bits(y);
    for (int x = 0; x < width; ++x, src += 4, dst += 3) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      if (!opaque) out.AlphaSet(x, y, src[3]);
    }
  }
  return true;
}

bool FramesToPicture(std::vector<Picture>& frames, Picture& pic, const char* none) {
  if (frames.empty()) return Fail(pic, none);
  // The first frame becomes the picture and the rest are attached in order; the frames are left
  // moved-from.
  pic = std::move(frames[0]);
  for (size_t i = 1; i < frames.size(); ++i) pic.AddFrame(std::move(frames[i]));
  return true;
}

bool DecodeAs(Picture& pic, const uint8_t* data, size_t size, int type, bool all_frames) {
  const PictureFormat* format = PictureFormatOf(type);
  if (!format || !format->decode) return Fail(pic, "unknown picture type");
  return format->decode(pic, data, size, all_frames);
}

bool EncodeAs(const Picture& pic, int type, std::vector<uint8_t>& out) {
  switch (type) {
    case kPictureBmp: return EncodeBmp(pic, out);
    case kPictureGif: return EncodeGif(pic, out);
    case kPictureJpeg: return EncodeJpeg(pic, out);
    case kPicturePng: return EncodePng(pic, out);
    // A type with no encoder here fails without setting an error.
    default: return false;
  }
}

}  // namespace tess::codec
