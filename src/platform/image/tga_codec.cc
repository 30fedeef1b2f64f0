// Truevision TGA: colour-mapped, true-colour and grey images, raw or run-length encoded, with
// either origin and direction.
#include <cstring>

#include "platform/image/codecs.h"

namespace tess::codec {

namespace {

// Reads one colour of the given bit depth. 15- and 16-bit values are little-endian 5-5-5 fields,
// and the top bit is ignored. Each 5-bit field is widened to 8 bits with rounding: 16 becomes
// (16*255+15)/31 = 132, and 31 becomes 255. Other depths are stored blue, green, red, and only 32
// bits adds an alpha byte.
RgbQuad ReadColor(ByteReader& r, int bits, uint8_t* alpha) {
  RgbQuad c;
  *alpha = 255;
  if (bits == 15 || bits == 16) {
    const uint16_t v = r.Le16();
    c.red = static_cast<uint8_t>((((v >> 10) & 31) * 255 + 15) / 31);
    c.green = static_cast<uint8_t>((((v >> 5) & 31) * 255 + 15) / 31);
    c.blue = static_cast<uint8_t>(((v & 31) * 255 + 15) / 31);
  } else {
    c.blue = r.Byte();
    c.green = r.Byte();
    c.red = r.Byte();
    if (bits == 32) *alpha = r.Byte();
  }
  return c;
}

}  // namespace

// Validates the header, builds the palette and checks the data length before Create, then decodes
// raw or run-length packets through store.
bool DecodeTga(Picture& pic, const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  const int id_length = r.Byte();
  const int map_type = r.Byte();
  const int image_type = r.Byte();
  const int map_first = r.Le16();
  const int map_length = r.Le16();
  const int map_bits = r.Byte();
  r.Skip(4);  // origin
  const int width = r.Le16();
  const int height = r.Le16();
  const int depth = r.Byte();
  const int descriptor = r.Byte();
  if (r.failed()) return Fail(pic, "TGA: truncated header");
  // Types 9 to 11 are the run-length forms of types 1 to 3.
  const bool rle = image_type >= 9;
  const int kind = rle ? image_type - 8 : image_type;
  if (kind < 1 || kind > 3 || map_type > 1) return Fail(pic, "TGA: unsupported image type");
  // Requiring map_first + map_length to be at most 256 keeps the palette writes below inside the
  // 256-entry array.
  if (kind == 1 && (map_type != 1 || depth != 8 || map_first + map_length > 256 ||
                    (map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32))) {
    return Fail(pic, "TGA: bad colour map");
  }
  if (kind == 2 && depth != 15 && depth != 16 && depth != 24 && depth != 32) {
    return Fail(pic, "TGA: unsupported pixel depth");
  }
  if (kind == 3 && depth != 8) return Fail(pic, "TGA: unsupported grey depth");
  if (!CheckSize(pic, width, height, kind == 2 ? 24 : 8)) return false;
  r.Skip(static_cast<size_t>(id_length));

  RgbQuad palette[256] = {};
  if (map_type == 1) {
    // A 15-bit entry still occupies two bytes; a map on a non-mapped image is skipped unread.
    const int entry_bits = map_bits == 15 ? 16 : map_bits;
    if (kind != 1) {
      r.Skip(static_cast<size_t>(map_length) * ((entry_bits + 7) / 8));
    } else {
      uint8_t unused;
      for (int i = 0; i < map_length; ++i) palette[map_first + i] = ReadColor(r, map_bits, &unused);
    }
  }
  if (r.failed()) return Fail(pic, "TGA: truncated colour map");
  // The pixels must be able to fill the picture before any memory is spent on it: raw pixels
  // one by one, a run packet at most 128 pixels.
  const size_t need = static_cast<size_t>(width) * height;
  const size_t px_bytes = (depth + 7) / 8;
  // Run-length bound example: 24-bit pixels make each packet at least 4 bytes, so 400 remaining
  // bytes give at most 100 packets, or 12800 pixels, which rejects a 200x100 image.
  if ((!rle && need * px_bytes > r.remaining()) || (rle && r.remaining() / (1 + px_bytes) * 128 < need)) {
    return Fail(pic, "TGA: truncated pixel data");
  }
  if (!pic.Create(width, height, kind == 2 ? 24 : 8)) return false;
  // Entries the map did not set stay zero from the initialiser.
  if (kind == 1) pic.SetPalette(palette, 256);
  // The low descriptor bits count attribute bits, so a 32-bit image whose count is zero gets no
  // alpha plane.
  const bool alpha = kind == 2 && depth == 32 && (descriptor & 0x0F) != 0;
  if (alpha) pic.AlphaCreate();

  const bool top_down = descriptor & 0x20;
  const bool right_to_left = descriptor & 0x10;
  const int pixel_bytes = (depth + 7) / 8;
  const size_t total = static_cast<size_t>(width) * height;
  // Pixels arrive in file order; i counts them and is mapped to (x, y) of the bottom-up picture.
  auto store = [&](size_t i, const uint8_t* px) {
    // Example: width 10, height 8, i = 23 gives fx 3, fy 2; right-to-left makes x 6 and top-down
    // makes y 5.
    const int fx = static_cast<int>(i % width), fy = static_cast<int>(i / width);
    const int x = right_to_left ? width - 1 - fx : fx;
    const int y = top_down ? height - 1 - fy : fy;
    if (kind != 2) {
      pic.SetPixelIndex(x, y, px[0]);
      return;
    }
    // The pixel's bytes go through ReadColor so that true-colour pixels decode exactly as map
    // entries do.
    ByteReader pr(px, static_cast<size_t>(pixel_bytes));
    uint8_t a;
    const RgbQuad c = ReadColor(pr, depth, &a);
    uint8_t* d = pic.Bits(y) + static_cast<size_t>(x) * 3;
    d[0] = c.blue;
    d[1] = c.green;
    d[2] = c.red;
    if (alpha) pic.AlphaSet(x, y, a);
  };
  size_t i = 0;
  if (!rle) {
    if (total * pixel_bytes > r.remaining()) return Fail(pic, "TGA: truncated pixel data");
    // Raw pixels are read in place, and r is not advanced because the function returns here.
    for (; i < total; ++i) store(i, r.here() + i * pixel_bytes);
    return true;
  }
  while (i < total) {
    const int header = r.Byte();
    // The low seven bits hold count minus one, so 0x85 is a run of six copies of one pixel.
    const size_t count = static_cast<size_t>(header & 0x7F) + 1;
    if (r.failed()) return Fail(pic, "TGA: truncated pixel data");
    if (header & 0x80) {
      uint8_t px[4];
      if (!r.Read(px, static_cast<size_t>(pixel_bytes))) return Fail(pic, "TGA: truncated pixel data");
      // The i < total test cuts short a packet that runs past the last pixel.
      for (size_t k = 0; k < count && i < total; ++k) store(i++, px);
    } else {
      if (count * pixel_bytes > r.remaining()) return Fail(pic, "TGA: truncated pixel data");
      for (size_t k = 0; k < count && i < total; ++k) store(i++, r.here() + k * pixel_bytes);
      // The whole packet is skipped even when it was cut short.
      r.Skip(count * pixel_bytes);
    }
  }
  return true;
}

}  // namespace tess::codec
