#pragma once
// Small pictures made at test time: JPEG through TurboJPEG itself, the other formats through
// Picture's encoders.
#include <turbojpeg.h>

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

}  // namespace tess_test
