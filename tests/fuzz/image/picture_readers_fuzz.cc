// The program's own picture readers (BMP, ICO, TGA, PCX, WBMP, PGX, PNM, RAS) on arbitrary
// bytes: the first byte picks the reader, the rest is the file. Every decode must either fail
// or give a picture whose pixels can all be read; transforms and the encoders then run on
// small results so that their handling of decoded depths and palettes is covered too; a GIF
// they write must read back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/picture.h"

namespace {

constexpr int kReaders[] = {tess::kPictureBmp, tess::kPictureIco, tess::kPictureTga, tess::kPicturePcx,
                            tess::kPictureWbmp, tess::kPicturePgx, tess::kPicturePnm, tess::kPictureRas};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int type = kReaders[data[0] % (sizeof kReaders / sizeof kReaders[0])];
  tess::Picture pic;
  if (!pic.Decode(data + 1, size - 1, type)) return 0;
  if (pic.Width() <= 0 || pic.Height() <= 0) __builtin_trap();
  unsigned sum = 0;
  for (int y = 0; y < pic.Height(); y += 1 + pic.Height() / 64)
    for (int x = 0; x < pic.Width(); x += 1 + pic.Width() / 64) sum += pic.GetPixelColor(x, y).red;
  if (static_cast<size_t>(pic.Width()) * pic.Height() <= 4096) {
    // A GIF the encoder calls written must read back at the same size.
    std::vector<uint8_t> out;
    if (pic.Encode(tess::kPictureGif, out)) {
      tess::Picture back;
      if (!back.Decode(out.data(), out.size(), tess::kPictureGif) || back.Width() != pic.Width() ||
          back.Height() != pic.Height())
        __builtin_trap();
    }
    pic.Encode(tess::kPicturePng, out);
    pic.RotateLeft();
    pic.Resample(7, 5, 0);
  }
  return static_cast<int>(sum & 0);
}
