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

namespace tess {

int JpegExifOrientation(const uint8_t* data, size_t size) {
  codec::ByteReader r(data, size);
  if (r.Be16() != 0xFFD8) return 1;
  // Marker segments up to the first scan; the EXIF block is an APP1 starting "Exif\0\0".
  while (r.remaining() >= 4) {
    if (r.Byte() != 0xFF) return 1;
    const uint8_t marker = r.Byte();
    if (marker == 0xFF) {  // fill byte
      r.Seek(r.pos() - 1);
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;
    const uint16_t length = r.Be16();
    if (r.failed() || length < 2 || length - 2u > r.remaining()) return 1;
    const size_t next = r.pos() + length - 2;
    if (marker == 0xE1 && length >= 2 + 6 + 8 && std::memcmp(r.here(), "Exif\0\0", 6) == 0) {
      codec::ByteReader tiff(r.here() + 6, length - 2u - 6);
      const uint16_t order = tiff.Be16();
      const bool le = order == 0x4949;
      if (!le && order != 0x4D4D) return 1;
      auto u16 = [&] { return le ? tiff.Le16() : tiff.Be16(); };
      auto u32 = [&] { return le ? tiff.Le32() : tiff.Be32(); };
      if (u16() != 42) return 1;
      tiff.Seek(u32());
      const uint16_t entries = u16();
      for (uint16_t i = 0; i < entries && !tiff.failed(); ++i) {
        const uint16_t tag = u16(), type = u16();
        const uint32_t count = u32();
        const uint16_t value = u16();
        u16();
        if (tag == 0x0112 && type == 3 && count == 1 && !tiff.failed()) return value >= 1 && value <= 8 ? value : 1;
      }
      return 1;
    }
    r.Seek(next);
  }
  return 1;
}

}  // namespace tess
