// JPEG through TurboJPEG: grey pictures become 8-bit grey, CMYK and YCCK are converted to
// BGR (Adobe's inverted CMYK, as nearly every CMYK JPEG stores it), the rest decode straight
// into the bottom-up BGR rows. A stream that ends early is a failure; other warnings (stray
// bytes between segments, which many cameras write) are not.
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/image/codecs.h"

namespace tess::codec {

namespace {

struct TjFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjFree>;

constexpr int kDecodeFlags = TJFLAG_BOTTOMUP | TJFLAG_LIMITSCANS;

// tjDecompress2 reports warnings as failures too; libjpeg's two truncation warnings
// ("Premature end of JPEG file", "... premature end of data segment") stay failures.
bool DecodedWhole(tjhandle tj, int rc) {
  if (rc == 0) return true;
  if (tjGetErrorCode(tj) != TJERR_WARNING) return false;
  const char* text = tjGetErrorStr2(tj);
  return text && !std::strstr(text, "remature end");
}

}  // namespace

bool DecodeJpeg(Picture& pic, const uint8_t* data, size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return Fail(pic, "JPEG: no SOI marker");
  if (size > UINT32_MAX) return Fail(pic, kPictureErrorMemory);
  TjHandle tj(tjInitDecompress());
  if (!tj) return Fail(pic, kPictureErrorMemory);
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data, static_cast<unsigned long>(size), &width, &height, &subsamp,
                          &colorspace) != 0) {
    return Fail(pic, "JPEG: bad header");
  }
  const bool gray = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  if (!pic.Create(width, height, gray ? 8 : 24)) return false;
  if (!cmyk) {
    const int rc = tjDecompress2(tj.get(), data, static_cast<unsigned long>(size), pic.Bits(), width,
                                 pic.EffWidth(), height, gray ? TJPF_GRAY : TJPF_BGR, kDecodeFlags);
    if (!DecodedWhole(tj.get(), rc)) {
      return Fail(pic, "JPEG: corrupt or truncated data");
    }
    return true;
  }
  std::vector<uint8_t> cmyk_pixels(static_cast<size_t>(width) * height * 4);
  const int rc = tjDecompress2(tj.get(), data, static_cast<unsigned long>(size), cmyk_pixels.data(), width,
                               width * 4, height, TJPF_CMYK, kDecodeFlags);
  if (!DecodedWhole(tj.get(), rc)) {
    return Fail(pic, "JPEG: corrupt or truncated data");
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = cmyk_pixels.data() + static_cast<size_t>(y) * width * 4;
    uint8_t* dst = pic.Bits(y);
    for (int x = 0; x < width; ++x, src += 4, dst += 3) {
      const int k = src[3];
      dst[0] = static_cast<uint8_t>((src[2] * k + 127) / 255);
      dst[1] = static_cast<uint8_t>((src[1] * k + 127) / 255);
      dst[2] = static_cast<uint8_t>((src[0] * k + 127) / 255);
    }
  }
  return true;
}

bool EncodeJpeg(const Picture& pic, std::vector<uint8_t>& out) {
  // A grey-palette picture is written as a grey JPEG, every other one as colour.
  bool gray = pic.Bpp() == 8;
  for (int i = 0; gray && i < 256; ++i) {
    const RgbQuad c = pic.PaletteColor(i);
    gray = c.red == i && c.green == i && c.blue == i;
  }
  const Picture* src = &pic;
  Picture converted;
  if (!gray && pic.Bpp() != 24) {
    converted = pic;
    if (!converted.IncreaseBpp24()) return false;
    src = &converted;
  }
  TjHandle tj(tjInitCompress());
  if (!tj) return false;
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  const int rc = tjCompress2(tj.get(), src->Bits(), src->Width(), src->EffWidth(), src->Height(),
                             gray ? TJPF_GRAY : TJPF_BGR, &jpeg, &jpeg_size,
                             gray ? TJSAMP_GRAY : TJSAMP_420, pic.JpegQuality(), TJFLAG_BOTTOMUP);
  if (rc == 0) out.assign(jpeg, jpeg + jpeg_size);
  tjFree(jpeg);
  return rc == 0;
}

}  // namespace tess::codec
