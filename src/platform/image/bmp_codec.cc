// Windows bitmaps: BITMAPCOREHEADER and BITMAPINFOHEADER (and its V4/V5 extensions) at 1, 4,
// 8, 16, 24 and 32 bits, uncompressed, RLE4, RLE8 and BITFIELDS; written as uncompressed
// BITMAPINFOHEADER bitmaps.
#include <algorithm>
#include <cstring>

#include "platform/image/codecs.h"

namespace tess::codec {

namespace {

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

struct Mask {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Mask(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (bits + shift < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  uint8_t Get(uint32_t v) const {
    if (!mask) return 0;
    const uint32_t c = (v & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(c >> (bits - 8));
    const uint32_t max = (1u << bits) - 1;
    return static_cast<uint8_t>((c * 255 + max / 2) / max);
  }
};

// The most pixels an RLE stream of `bytes` bytes can reach: every two bytes are a run of at
// most 255 pixels or an end of line that finishes the row. Checked before any memory is spent,
// so a tiny file cannot state a huge picture that it leaves almost wholly blank. (Jumps that
// skip whole rows are not counted: a picture made mostly of such skips is refused.)
bool RleCanCover(uint64_t bytes, uint64_t width, uint64_t height) {
  return width * height <= bytes / 2 * std::max<uint64_t>(width, 255);
}

// RLE4 / RLE8 runs into a bottom-up 4- or 8-bit picture. Runs that reach outside the picture
// are cut (the column stops at the width, so a long stream cannot overflow it); a stream that
// ends before its end-of-bitmap mark leaves the rest at index 0.
bool DecodeRle(Picture& pic, ByteReader& r, bool four) {
  int x = 0, y = 0;
  const int w = pic.Width(), h = pic.Height();
  auto put = [&](int index) {  // called only while x < w
    if (y < h) pic.SetPixelIndex(x, y, static_cast<uint8_t>(index));
    ++x;
  };
  while (r.remaining() >= 2) {
    const int count = r.Byte();
    const int value = r.Byte();
    if (count > 0) {
      for (int i = 0; i < count && x < w; ++i) put(four ? ((i & 1) ? value & 0x0F : value >> 4) : value);
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return true;
    } else if (value == 2) {
      x = std::min(x + r.Byte(), w);
      y += r.Byte();
    } else {
      const int bytes = four ? (value + 1) / 2 : value;
      if (static_cast<size_t>(bytes) > r.remaining()) return Fail(pic, "BMP: truncated RLE data");
      const uint8_t* p = r.here();
      for (int i = 0; i < value && x < w; ++i) put(four ? ((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4) : p[i]);
      r.Skip(static_cast<size_t>((bytes + 1) & ~1));
    }
    if (y > h) break;
  }
  return !r.failed() || Fail(pic, "BMP: truncated RLE data");
}

}  // namespace

bool DecodeDib(Picture& pic, const uint8_t* data, size_t size, size_t pixels, bool icon) {
  ByteReader r(data, size);
  const uint32_t header_size = r.Le32();
  int64_t width = 0, height = 0;
  int bpp = 0;
  uint32_t compression = kBiRgb, colors_used = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  if (header_size == 12) {
    width = r.Le16();
    height = r.Le16();
    r.Le16();
    bpp = r.Le16();
  } else if (header_size >= 40 && header_size <= 124) {
    width = static_cast<int32_t>(r.Le32());
    height = static_cast<int32_t>(r.Le32());
    r.Le16();
    bpp = r.Le16();
    compression = r.Le32();
    r.Skip(12);
    colors_used = r.Le32();
    r.Le32();
    if (header_size >= 52) {
      for (int i = 0; i < (header_size >= 56 ? 4 : 3); ++i) masks[i] = r.Le32();
    }
    r.Seek(header_size);
    if (header_size == 40 && (compression == kBiBitfields || compression == kBiAlphaBitfields)) {
      for (int i = 0; i < (compression == kBiAlphaBitfields ? 4 : 3); ++i) masks[i] = r.Le32();
    }
  } else {
    return Fail(pic, "BMP: unknown header");
  }
  if (r.failed()) return Fail(pic, "BMP: truncated header");
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (icon) height /= 2;
  if (top_down && (compression == kBiRle4 || compression == kBiRle8)) {
    return Fail(pic, "BMP: top-down RLE bitmap");
  }
  const bool rle = compression == kBiRle4 || compression == kBiRle8;
  if ((compression == kBiRle8 && bpp != 8) || (compression == kBiRle4 && bpp != 4) ||
      (compression > kBiBitfields && compression != kBiAlphaBitfields)) {
    return Fail(pic, "BMP: unsupported compression");
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return Fail(pic, "BMP: unsupported bit depth");
  }
  if (width < 0 || !CheckSize(pic, static_cast<uint64_t>(width), static_cast<uint64_t>(height), bpp <= 8 ? bpp : 24)) {
    return width < 0 ? Fail(pic, kPictureErrorSize) : false;
  }
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // Uncompressed rows must fit in the file before any memory is spent on them.
  const size_t src_pitch = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  if (!rle && src_pitch * static_cast<size_t>(h) > size) return Fail(pic, "BMP: truncated pixel data");
  if (rle && !RleCanCover(size, static_cast<uint64_t>(w), static_cast<uint64_t>(h))) {
    return Fail(pic, "BMP: truncated RLE data");
  }
  if (!pic.Create(w, h, bpp <= 8 ? bpp : 24)) return false;

  if (bpp <= 8) {
    const int max = 1 << bpp;
    int count = colors_used == 0 || colors_used > static_cast<uint32_t>(max) ? max
                                                                             : static_cast<int>(colors_used);
    const int entry = header_size == 12 ? 3 : 4;
    RgbQuad pal[256];
    for (int i = 0; i < count; ++i) {
      pal[i].blue = r.Byte();
      pal[i].green = r.Byte();
      pal[i].red = r.Byte();
      if (entry == 4) r.Byte();
    }
    if (r.failed()) return Fail(pic, "BMP: truncated palette");
    pic.SetPalette(pal, count);
  }
  if (pixels != 0) r.Seek(pixels);
  if (r.failed()) return Fail(pic, "BMP: pixel data outside the file");

  if (rle) return DecodeRle(pic, r, compression == kBiRle4);

  if (src_pitch * static_cast<size_t>(h) > r.remaining()) return Fail(pic, "BMP: truncated pixel data");
  const uint8_t* base = r.here();
  Mask mr, mg, mb, ma;
  if (bpp == 16 || bpp == 32) {
    const bool fields = compression == kBiBitfields || compression == kBiAlphaBitfields;
    if (fields && (masks[0] | masks[1] | masks[2])) {
      mr = Mask(masks[0]), mg = Mask(masks[1]), mb = Mask(masks[2]), ma = Mask(masks[3]);
    } else if (bpp == 16) {
      mr = Mask(0x7C00), mg = Mask(0x03E0), mb = Mask(0x001F);
    } else {
      mr = Mask(0xFF0000), mg = Mask(0xFF00), mb = Mask(0xFF);
      if (icon) ma = Mask(0xFF000000u);
    }
    if (ma.mask) pic.AlphaCreate();
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = base + src_pitch * static_cast<size_t>(top_down ? h - 1 - y : y);
    uint8_t* dst = pic.Bits(y);
    if (bpp <= 8 || bpp == 24) {
      std::memcpy(dst, src, static_cast<size_t>(pic.EffWidth()));
      continue;
    }
    for (int x = 0; x < w; ++x, dst += 3) {
      uint32_t v;
      if (bpp == 16) {
        v = src[x * 2] | (src[x * 2 + 1] << 8);
      } else {
        const uint8_t* p = src + x * 4;
        v = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
      }
      dst[0] = mb.Get(v);
      dst[1] = mg.Get(v);
      dst[2] = mr.Get(v);
      if (ma.mask) pic.AlphaSet(x, y, ma.Get(v));
    }
  }
  // Palette entries beyond those stated read as black; indices beyond them stay as stored.
  r.Skip(src_pitch * static_cast<size_t>(h));
  if (icon) {
    // The AND mask: 1 bit per pixel, set where the icon is transparent. A 32-bit icon whose
    // alpha is all zero carries its transparency only in the mask.
    bool alpha_used = false;
    if (pic.HasAlpha()) {
      for (int y = 0; y < h && !alpha_used; ++y)
        for (int x = 0; x < w && !alpha_used; ++x) alpha_used = pic.AlphaGet(x, y) != 0;
    }
    const size_t mask_pitch = ((static_cast<size_t>(w) + 31) / 32) * 4;
    if (!alpha_used && mask_pitch * static_cast<size_t>(h) <= r.remaining()) {
      pic.AlphaCreate();
      const uint8_t* mask = r.here();
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = mask + mask_pitch * static_cast<size_t>(top_down ? h - 1 - y : y);
        for (int x = 0; x < w; ++x) {
          pic.AlphaSet(x, y, ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255);
        }
      }
    } else if (!alpha_used && pic.HasAlpha()) {
      pic.AlphaDelete();
    }
  }
  return true;
}

bool DecodeBmp(Picture& pic, const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  if (r.Byte() != 'B' || r.Byte() != 'M') return Fail(pic, "BMP: no BM signature");
  r.Skip(8);
  const uint32_t offset = r.Le32();
  if (r.failed() || size < 14 + 12) return Fail(pic, "BMP: truncated file header");
  // An offset that points into the headers or past the end means "right behind the palette".
  size_t pixels = 0;
  if (offset > 14 + 12 && offset < size) pixels = offset - 14;
  return DecodeDib(pic, data + 14, size - 14, pixels, false);
}

namespace {
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
}  // namespace

bool EncodeBmp(const Picture& pic, std::vector<uint8_t>& out) {
  const int bpp = pic.Bpp();
  const uint32_t colors = bpp < 24 ? (1u << bpp) : 0;
  const size_t pitch = ((static_cast<size_t>(pic.Width()) * bpp + 31) / 32) * 4;
  const size_t image = pitch * static_cast<size_t>(pic.Height());
  const size_t offset = 14 + 40 + size_t{colors} * 4;
  if (offset + image > UINT32_MAX) return false;
  out.clear();
  out.reserve(offset + image);
  out.push_back('B');
  out.push_back('M');
  Put32(out, static_cast<uint32_t>(offset + image));
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(offset));
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(pic.Width()));
  Put32(out, static_cast<uint32_t>(pic.Height()));
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(bpp));
  Put32(out, kBiRgb);
  Put32(out, static_cast<uint32_t>(image));
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, colors);
  Put32(out, 0);
  for (uint32_t i = 0; i < colors; ++i) {
    const RgbQuad c = pic.PaletteColor(static_cast<int>(i));
    out.push_back(c.blue);
    out.push_back(c.green);
    out.push_back(c.red);
    out.push_back(0);
  }
  for (int y = 0; y < pic.Height(); ++y) {
    const uint8_t* row = pic.Bits(y);
    out.insert(out.end(), row, row + pitch);
  }
  return true;
}

}  // namespace tess::codec
