// Wireless bitmaps, type 0: a 1-bit picture, rows top-down, 1 = white.
#include "platform/image/codecs.h"

namespace tess::codec {

namespace {

// A multi-byte integer: 7 bits per byte, high bit set on all but the last byte.
bool ReadMultiByte(ByteReader& r, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = r.Byte();
    if (r.failed()) return false;
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) {
      *value = v;
      return true;
    }
  }
  return false;
}

}  // namespace

bool DecodeWbmp(Picture& pic, const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  uint32_t type = 1, width = 0, height = 0;
  if (!ReadMultiByte(r, &type) || type != 0) return Fail(pic, "WBMP: not type 0");
  if (r.Byte() != 0 || r.failed()) return Fail(pic, "WBMP: extension headers are not supported");
  if (!ReadMultiByte(r, &width) || !ReadMultiByte(r, &height)) return Fail(pic, "WBMP: truncated header");
  if (!CheckSize(pic, width, height, 1)) return false;
  const size_t row = (width + 7) / 8;
  if (row * height > r.remaining()) return Fail(pic, "WBMP: truncated pixel data");
  if (!pic.Create(static_cast<int>(width), static_cast<int>(height), 1)) return false;
  SetBlackWhitePalette(pic, false);
  for (uint32_t fy = 0; fy < height; ++fy) {
    r.Read(pic.Bits(static_cast<int>(height - 1 - fy)), row);
  }
  return true;
}

}  // namespace tess::codec
