// Windows icons and cursors: the directory's largest, deepest image, stored either as a DIB
// with its AND mask or as an embedded PNG.
#include "platform/image/codecs.h"

namespace tess::codec {

bool DecodeIco(Picture& pic, const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  const uint16_t reserved = r.Le16();
  const uint16_t kind = r.Le16();
  const uint16_t count = r.Le16();
  if (r.failed() || reserved != 0 || (kind != 1 && kind != 2) || count == 0) {
    return Fail(pic, "ICO: no icon directory");
  }
  size_t best_offset = 0, best_size = 0;
  int64_t best_score = -1;
  for (int i = 0; i < count; ++i) {
    const int w = r.Byte();
    const int h = r.Byte();
    r.Skip(4);
    const int bits = r.Le16();
    const uint32_t bytes = r.Le32();
    const uint32_t offset = r.Le32();
    if (r.failed()) return Fail(pic, "ICO: truncated directory");
    if (offset >= size || bytes > size - offset || bytes < 12) continue;
    // A stored size of 0 means 256.
    const int64_t score = int64_t{w ? w : 256} * (h ? h : 256) * 64 + bits;
    if (score > best_score) {
      best_score = score;
      best_offset = offset;
      best_size = bytes;
    }
  }
  if (best_score < 0) return Fail(pic, "ICO: no image inside the file");
  const uint8_t* image = data + best_offset;
  if (best_size >= 8 && image[0] == 0x89 && image[1] == 'P' && image[2] == 'N' && image[3] == 'G') {
    return DecodePng(pic, image, best_size);
  }
  return DecodeDib(pic, image, best_size, 0, true);
}

}  // namespace tess::codec
