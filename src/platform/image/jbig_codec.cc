// JBIG (ITU T.82) through JBIG-KIT: one bit plane is a 1-bit picture (1 = black), several
// planes are merged (Gray code) into 8-bit grey.
extern "C" {
#include <jbig.h>
}

#include <vector>

#include "platform/image/codecs.h"

namespace tess::codec {

namespace {

struct JbigDecoder {
  jbg_dec_state state;
  JbigDecoder() { jbg_dec_init(&state); }
  ~JbigDecoder() { jbg_dec_free(&state); }
};

void Collect(unsigned char* start, size_t len, void* file) {
  auto* out = static_cast<std::vector<uint8_t>*>(file);
  out->insert(out->end(), start, start + len);
}

}  // namespace

bool DecodeJbig(Picture& pic, const uint8_t* data, size_t size) {
  // The 20-byte header: DL, D, P, 0, XD, YD, L0 (big-endian), MX, MY, order, options.
  ByteReader r(data, size);
  r.Byte();
  r.Byte();
  const uint32_t planes = r.Byte();
  const uint8_t fill = r.Byte();
  const uint32_t xd = r.Be32();
  const uint32_t yd = r.Be32();
  if (r.failed() || size < 20 || fill != 0 || planes == 0 || planes > 8) return Fail(pic, "JBIG: bad header");
  // A height of 0xFFFFFFFF is legal with a later NEWLEN marker; other huge sizes are refused.
  const bool variable_height = yd == 0xFFFFFFFFu;
  if (!CheckSize(pic, xd, variable_height ? 1 : yd, static_cast<int>(planes))) return false;
  JbigDecoder dec;
  jbg_dec_maxsize(&dec.state, kPictureMaxSide, kPictureMaxSide);
  std::vector<uint8_t> input(data, data + size);
  size_t used = 0;
  const int rc = jbg_dec_in(&dec.state, input.data(), input.size(), &used);
  if (rc != JBG_EOK) return Fail(pic, "JBIG: corrupt or truncated data");
  const unsigned long w = jbg_dec_getwidth(&dec.state), h = jbg_dec_getheight(&dec.state);
  const int n = jbg_dec_getplanes(&dec.state);
  if (!CheckSize(pic, w, h, n == 1 ? 1 : 8)) return false;
  if (!pic.Create(static_cast<int>(w), static_cast<int>(h), n == 1 ? 1 : 8)) return false;
  if (n == 1) {
    SetBlackWhitePalette(pic, true);
    const uint8_t* bits = jbg_dec_getimage(&dec.state, 0);
    const size_t row = (w + 7) / 8;
    for (unsigned long fy = 0; fy < h; ++fy) {
      std::copy(bits + row * fy, bits + row * (fy + 1), pic.Bits(static_cast<int>(h - 1 - fy)));
    }
    return true;
  }
  std::vector<uint8_t> merged;
  merged.reserve(w * h);
  jbg_dec_merge_planes(&dec.state, 1, Collect, &merged);
  if (merged.size() < w * h) return Fail(pic, "JBIG: corrupt or truncated data");
  const uint32_t max = (1u << n) - 1;
  for (unsigned long fy = 0; fy < h; ++fy) {
    uint8_t* dst = pic.Bits(static_cast<int>(h - 1 - fy));
    for (unsigned long x = 0; x < w; ++x) {
      dst[x] = static_cast<uint8_t>(255 - merged[fy * w + x] * 255 / max);  // higher is darker
    }
  }
  return true;
}

}  // namespace tess::codec
