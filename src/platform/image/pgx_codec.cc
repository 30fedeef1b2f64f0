// PGX, the single-component test format of JPEG 2000: "PG", byte order ("ML" big-endian or
// "LM" little-endian), an optional sign, the bit depth, width and height, one white-space
// byte, then the samples in 1, 2 or 4 bytes each. Read as 8-bit grey.
#include "platform/image/codecs.h"
#include "platform/image/text_header.h"

namespace tess::codec {

bool DecodePgx(Picture& pic, const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  if (r.Byte() != 'P' || r.Byte() != 'G') return Fail(pic, "PGX: no PG signature");
  SkipSpace(r, false);
  const uint8_t o1 = r.Byte(), o2 = r.Byte();
  bool big_endian;
  if (o1 == 'M' && o2 == 'L') big_endian = true;
  else if (o1 == 'L' && o2 == 'M') big_endian = false;
  else return Fail(pic, "PGX: bad byte order");
  SkipSpace(r, false);
  bool is_signed = false;
  if (r.remaining() && (*r.here() == '+' || *r.here() == '-')) {
    is_signed = *r.here() == '-';
    r.Skip(1);
  }
  uint32_t depth = 0, width = 0, height = 0;
  if (!ReadNumber(r, 32, &depth, false) || !ReadNumber(r, UINT32_MAX, &width, false) ||
      !ReadNumber(r, UINT32_MAX, &height, false) || depth == 0) {
    return Fail(pic, "PGX: bad header");
  }
  if (!r.remaining() || !IsSpace(*r.here())) return Fail(pic, "PGX: bad header");
  r.Skip(1);
  if (!CheckSize(pic, width, height, 8)) return false;
  const size_t bytes = depth <= 8 ? 1 : depth <= 16 ? 2 : 4;
  if (size_t{width} * height * bytes > r.remaining()) return Fail(pic, "PGX: truncated pixel data");
  if (!pic.Create(static_cast<int>(width), static_cast<int>(height), 8)) return false;
  const uint64_t max = (uint64_t{1} << depth) - 1;
  for (uint32_t fy = 0; fy < height; ++fy) {
    const int y = static_cast<int>(height - 1 - fy);
    for (uint32_t x = 0; x < width; ++x) {
      uint64_t v = 0;
      for (size_t i = 0; i < bytes; ++i) {
        const uint64_t b = r.Byte();
        v = big_endian ? (v << 8) | b : v | (b << (8 * i));
      }
      v &= max;
      if (is_signed) v ^= uint64_t{1} << (depth - 1);  // two's complement to offset binary
      pic.SetPixelIndex(static_cast<int>(x), y, static_cast<uint8_t>((v * 255 + max / 2) / max));
    }
  }
  return true;
}

}  // namespace tess::codec
