// Portable any-map: P1/P4 bitmaps (1 = black), P2/P5 grey maps and P3/P6 pix maps, ASCII or
// raw, with sample maxima up to 65535 (two bytes, big-endian, above 255).
#include "platform/image/codecs.h"
#include "platform/image/text_header.h"

namespace tess::codec {

bool DecodePnm(Picture& pic, const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  if (r.Byte() != 'P') return Fail(pic, "PNM: no P signature");
  const int kind = r.Byte() - '0';
  if (r.failed() || kind < 1 || kind > 6) return Fail(pic, "PNM: unknown kind");
  const bool bitmap = kind == 1 || kind == 4;
  const bool color = kind == 3 || kind == 6;
  const bool ascii = kind <= 3;
  uint32_t width = 0, height = 0, maxval = 1;
  if (!ReadNumber(r, UINT32_MAX, &width, true) || !ReadNumber(r, UINT32_MAX, &height, true) ||
      (!bitmap && !ReadNumber(r, 65535, &maxval, true))) {
    return Fail(pic, "PNM: bad header");
  }
  if (maxval == 0) return Fail(pic, "PNM: zero maximum");
  if (!CheckSize(pic, width, height, bitmap ? 1 : color ? 24 : 8)) return false;
  // Exactly one white-space byte separates a raw header from the samples.
  if (!ascii && (!r.remaining() || !IsSpace(*r.here()))) return Fail(pic, "PNM: bad header");
  if (!ascii) r.Skip(1);
  const int wide = maxval > 255 ? 2 : 1;
  const size_t channels = color ? 3 : 1;
  // Raw samples have a fixed size; ASCII samples take at least one character each.
  const size_t row = kind == 4 ? (width + 7) / 8 : ascii ? size_t{width} * channels : size_t{width} * channels * wide;
  if (row * height > r.remaining()) return Fail(pic, "PNM: truncated pixel data");
  if (!pic.Create(static_cast<int>(width), static_cast<int>(height), bitmap ? 1 : color ? 24 : 8)) {
    return false;
  }
  if (bitmap) {
    SetBlackWhitePalette(pic, true);
  }
  auto sample = [&]() -> uint32_t {
    if (ascii) {
      uint32_t v = 0;
      if (kind == 1) {
        SkipSpace(r, true);
        const uint8_t c = r.Byte();
        if (c != '0' && c != '1') r.Seek(r.size() + 1);  // marks the reader failed
        v = c == '1';
      } else if (!ReadNumber(r, maxval, &v, true)) {
        r.Seek(r.size() + 1);  // marks the reader failed
      }
      return v;
    }
    return wide == 2 ? r.Be16() : r.Byte();
  };
  auto scale = [&](uint32_t v) { return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval); };
  for (uint32_t fy = 0; fy < height; ++fy) {
    const int y = static_cast<int>(height - 1 - fy);
    if (kind == 4) {
      r.Read(pic.Bits(y), (width + 7) / 8);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      if (bitmap) {
        pic.SetPixelIndex(static_cast<int>(x), y, static_cast<uint8_t>(sample()));
      } else if (!color) {
        pic.SetPixelIndex(static_cast<int>(x), y, scale(std::min(sample(), maxval)));
      } else {
        uint8_t* d = pic.Bits(y) + static_cast<size_t>(x) * 3;
        d[2] = scale(std::min(sample(), maxval));
        d[1] = scale(std::min(sample(), maxval));
        d[0] = scale(std::min(sample(), maxval));
      }
    }
    if (r.failed()) return Fail(pic, "PNM: truncated pixel data");
  }
  return !r.failed() || Fail(pic, "PNM: truncated pixel data");
}

}  // namespace tess::codec
