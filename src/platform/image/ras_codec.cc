// Sun raster files: 1, 8, 24 and 32 bits, with or without an RGB colour map, raw or with the
// byte-run encoding; big-endian, rows padded to 16 bits.
#include <vector>

#include "platform/image/codecs.h"

namespace tess::codec {

namespace {

constexpr uint32_t kRasMagic = 0x59A66A95;
constexpr uint32_t kRasOld = 0, kRasStandard = 1, kRasEncoded = 2, kRasRgb = 3;

// Expands the byte-run encoding: 0x80 0x00 is a literal 0x80, 0x80 n v is n + 1 copies of v.
bool ExpandRuns(ByteReader& r, std::vector<uint8_t>& out, size_t want) {
  out.clear();
  while (out.size() < want) {
    const uint8_t b = r.Byte();
    if (r.failed()) return false;
    if (b != 0x80) {
      out.push_back(b);
      continue;
    }
    const uint8_t n = r.Byte();
    if (n == 0) {
      out.push_back(0x80);
      continue;
    }
    const uint8_t v = r.Byte();
    if (r.failed()) return false;
    for (int i = 0; i <= n && out.size() < want; ++i) out.push_back(v);
  }
  return true;
}

}  // namespace

bool DecodeRas(Picture& pic, const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  const uint32_t magic = r.Be32();
  const uint32_t width = r.Be32();
  const uint32_t height = r.Be32();
  const uint32_t depth = r.Be32();
  r.Be32();  // length
  const uint32_t type = r.Be32();
  const uint32_t map_type = r.Be32();
  const uint32_t map_length = r.Be32();
  if (r.failed() || magic != kRasMagic) return Fail(pic, "RAS: no Sun raster signature");
  if (type != kRasOld && type != kRasStandard && type != kRasEncoded && type != kRasRgb) {
    return Fail(pic, "RAS: unsupported type");
  }
  if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return Fail(pic, "RAS: unsupported depth");
  // The map's length bounds the palette whatever the map's type says.
  if (map_type > 1 || map_length % 3 != 0 || map_length > 768) {
    return Fail(pic, "RAS: unsupported colour map");
  }
  if (!CheckSize(pic, width, height, depth <= 8 ? static_cast<int>(depth) : 24)) return false;
  if (size < 32 + size_t{map_length}) return Fail(pic, "RAS: truncated colour map");
  const int n = static_cast<int>(map_length / 3);
  RgbQuad palette[256] = {};
  for (int i = 0; i < n; ++i) palette[i].red = data[32 + i];
  for (int i = 0; i < n; ++i) palette[i].green = data[32 + n + i];
  for (int i = 0; i < n; ++i) palette[i].blue = data[32 + 2 * n + i];
  r.Seek(32 + map_length);

  const size_t row = ((size_t{width} * depth + 15) / 16) * 2;
  const size_t total = row * height;
  std::vector<uint8_t> expanded;
  const uint8_t* pixels;
  if (type == kRasEncoded) {
    // Three bytes expand to at most 256.
    if (r.remaining() * 86 < total || !ExpandRuns(r, expanded, total)) return Fail(pic, "RAS: truncated pixel data");
    pixels = expanded.data();
  } else {
    if (total > r.remaining()) return Fail(pic, "RAS: truncated pixel data");
    pixels = r.here();
  }
  if (!pic.Create(static_cast<int>(width), static_cast<int>(height), depth <= 8 ? static_cast<int>(depth) : 24)) {
    return false;
  }
  if (depth == 1) {
    // Without a map, 0 is white and 1 black.
    if (n >= 2) pic.SetPalette(palette, 2);
    else SetBlackWhitePalette(pic, true);
  } else if (depth == 8 && n > 0) {
    pic.SetPalette(palette, n);
  }
  const bool rgb = type == kRasRgb;
  for (uint32_t fy = 0; fy < height; ++fy) {
    const uint8_t* src = pixels + row * fy;
    const int y = static_cast<int>(height - 1 - fy);
    uint8_t* dst = pic.Bits(y);
    if (depth <= 8) {
      std::copy(src, src + (size_t{width} * depth + 7) / 8, dst);
      continue;
    }
    const int step = depth == 32 ? 4 : 3;
    for (uint32_t x = 0; x < width; ++x, dst += 3) {
      const uint8_t* p = src + size_t{x} * step + (depth == 32 ? 1 : 0);
      dst[0] = rgb ? p[2] : p[0];
      dst[1] = p[1];
      dst[2] = rgb ? p[0] : p[2];
    }
  }
  return true;
}

}  // namespace tess::codec
