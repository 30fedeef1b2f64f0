#pragma once
// Small pictures made at test time: JPEG through TurboJPEG itself, the other formats through
// Picture's encoders.
#include <gif_lib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/picture.h"

namespace tess_test {

// A width x height JPEG of one colour (b, g, r).
inline std::string MakeJpeg(int width, int height, uint8_t b = 40, uint8_t g = 120, uint8_t r = 200) {
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < bgr.size(); i += 3) {
    bgr[i] = b;
    bgr[i + 1] = g;
    bgr[i + 2] = r;
  }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, bgr.data(), width, 0, height, TJPF_BGR, &out, &size, TJSAMP_420, 90, 0);
  std::string bytes(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

// A 24-bit picture of one colour.
inline tess::Picture SolidPicture(int width, int height, tess::RgbQuad colour) {
  tess::Picture p;
  p.Create(width, height, 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.SetPixelColor(x, y, colour);
  return p;
}

inline std::string Encoded(const tess::Picture& p, int type) {
  std::vector<uint8_t> out;
  p.Encode(type, out);
  return std::string(out.begin(), out.end());
}

// A width x height GIF of `frames` frames through giflib: frame i is filled with palette entry
// i (black, red, green, blue), each shown for `delay` hundredths of a second.
inline std::string MakeAnimatedGif(int width, int height, int frames, int delay) {
  std::string out;
  auto write = [](GifFileType* f, const GifByteType* data, int n) {
    static_cast<std::string*>(f->UserData)->append(reinterpret_cast<const char*>(data), n);
    return n;
  };
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write, &error);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 2, 0, map);
  std::vector<GifPixelType> line(width);
  for (int i = 0; i < frames; ++i) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = delay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    std::fill(line.begin(), line.end(), static_cast<GifPixelType>(i % 4));
    for (int y = 0; y < height; ++y) EGifPutLine(gif, line.data(), width);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

}  // namespace tess_test
