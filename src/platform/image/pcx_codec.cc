// ZSoft PCX: monochrome, 16-colour (4 planes of 1 bit or 1 plane of 4 bits), 256-colour with
// the trailing palette, and 24/32-bit colour planes; RLE or raw.
#include <vector>

#include "platform/image/codecs.h"

namespace tess::codec {

bool DecodePcx(Picture& pic, const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  const int manufacturer = r.Byte();
  r.Byte();  // version
  const int encoding = r.Byte();
  const int bits = r.Byte();
  const int xmin = r.Le16(), ymin = r.Le16(), xmax = r.Le16(), ymax = r.Le16();
  r.Skip(4);  // resolution
  RgbQuad ega[16];
  for (RgbQuad& c : ega) {
    c.red = r.Byte();
    c.green = r.Byte();
    c.blue = r.Byte();
  }
  r.Byte();
  const int planes = r.Byte();
  const int line_bytes = r.Le16();
  // The pixel data starts right after the fixed 128-byte header.
  r.Seek(128);
  if (r.failed() || manufacturer != 0x0A || encoding > 1) return Fail(pic, "PCX: bad header");
  if (xmax < xmin || ymax < ymin) return Fail(pic, kPictureErrorSize);
  // Both bounds are inclusive, so xmin 0 and xmax 99 give a width of 100.
  const int width = xmax - xmin + 1, height = ymax - ymin + 1;
  int depth;
  if (bits == 1 && planes == 1) depth = 1;
  else if ((bits == 1 && planes == 4) || (bits == 4 && planes == 1)) depth = 4;
  else if (bits == 8 && planes == 1) depth = 8;
  else if (bits == 8 && (planes == 3 || planes == 4)) depth = 24;
  else return Fail(pic, "PCX: unsupported plane layout");
  // Each plane line must hold width*bits bits. For example, width 100 at 1 bit needs at least 13
  // bytes.
  if (static_cast<int64_t>(line_bytes) * 8 < static_cast<int64_t>(width) * bits || line_bytes == 0) {
    return Fail(pic, "PCX: line too short");
  }
  if (!CheckSize(pic, width, height, depth)) return false;
  // The encoded lines must be able to fill the picture (a run byte pair gives at most 63 bytes).
  const uint64_t decoded = uint64_t{static_cast<uint32_t>(line_bytes)} * planes * static_cast<uint64_t>(height);
  // A raw file needs as many bytes as it decodes to. With RLE every byte could count as 63, so 3
  // planes of 80 bytes over 10 rows (2400 bytes) need at least 39 bytes remaining.
  if ((encoding == 0 ? r.remaining() : r.remaining() * 63) < decoded) return Fail(pic, "PCX: truncated pixel data");
  if (!pic.Create(width, height, depth)) return false;

  if (depth == 1) {
    SetBlackWhitePalette(pic, false);
  } else if (depth == 4) {
    pic.SetPalette(ega, 16);
  } else if (depth == 8) {
    // The 256-colour palette follows a 0x0C byte at the very end; without it, grey.
    if (size >= 128 + 769 && data[size - 769] == 0x0C) {
      RgbQuad pal[256];
      const uint8_t* p = data + size - 768;
      // The file stores red, green, blue; the RgbQuad gets them blue-first.
      for (int i = 0; i < 256; ++i) pal[i] = RgbQuad{p[i * 3 + 2], p[i * 3 + 1], p[i * 3], 0};
      pic.SetPalette(pal, 256);
    }
  }
  // A fourth colour plane becomes the alpha plane.
  if (planes == 4 && depth == 24) pic.AlphaCreate();

  const size_t scan = static_cast<size_t>(line_bytes) * planes;
  std::vector<uint8_t> line(scan);
  // These live outside the row loop so that a run can continue into the next scan line.
  int run = 0;
  uint8_t value = 0;
  for (int fy = 0; fy < height; ++fy) {
    for (size_t i = 0; i < scan; ++i) {
      if (encoding == 0) {
        line[i] = r.Byte();
        continue;
      }
      // Runs may continue from one scan line into the next.
      if (run == 0) {
        const uint8_t b = r.Byte();
        if ((b & 0xC0) == 0xC0) {
          // A byte with its top two bits set is a count of 0 to 63 for the byte that follows; for
          // example, 0xC5 0x20 gives five 0x20 bytes.
          run = b & 0x3F;
          value = r.Byte();
        } else {
          run = 1;
          value = b;
        }
      }
      if (run > 0) {
        line[i] = value;
        --run;
      } else {
        line[i] = 0;  // a zero-length run
        // Stepping i back makes the next pass fill this same position again from a fresh code.
        --i;
      }
    }
    if (r.failed()) return Fail(pic, "PCX: truncated pixel data");
    // File rows come top first, and the first one is stored at y = height-1.
    const int y = height - 1 - fy;
    for (int x = 0; x < width; ++x) {
      if (depth == 24) {
        uint8_t* d = pic.Bits(y) + static_cast<size_t>(x) * 3;
        // The planes are red, green, blue, each line_bytes apart, written in BGR order.
        d[2] = line[x];
        d[1] = line[line_bytes + x];
        d[0] = line[2 * static_cast<size_t>(line_bytes) + x];
        if (planes == 4) pic.AlphaSet(x, y, line[3 * static_cast<size_t>(line_bytes) + x]);
      } else if (bits == 8) {
        pic.SetPixelIndex(x, y, line[x]);
      } else if (bits == 4) {
        pic.SetPixelIndex(x, y, (line[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F);
      } else {
        int index = 0;
        for (int p = 0; p < planes; ++p) {
          // Bit x is taken from each plane, and plane p supplies index bit p. Bits 1, 0, 1, 0 from
          // planes 0 to 3 give index 5.
          index |= ((line[static_cast<size_t>(p) * line_bytes + (x >> 3)] >> (7 - (x & 7))) & 1) << p;
        }
        pic.SetPixelIndex(x, y, static_cast<uint8_t>(index));
      }
    }
  }
  return true;
}

}  // namespace tess::codec
