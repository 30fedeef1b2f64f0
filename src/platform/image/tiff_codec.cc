// TIFF through libtiff, every codec libtiff has; each page (directory) becomes a frame of its
// own size, read through libtiff's RGBA interface into 24 bits with an alpha plane where the
// page has transparency. A damaged first page fails the decode; a damaged later page ends the
// page list.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/image/codecs.h"

namespace tess::codec {

namespace {

struct TiffSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

tmsize_t ReadProc(thandle_t h, void* out, tmsize_t n) {
  auto* src = static_cast<TiffSource*>(h);
  if (n < 0) return -1;
  const size_t take = std::min(static_cast<size_t>(n), src->size - std::min(src->pos, src->size));
  if (take) std::memcpy(out, src->data + src->pos, take);
  src->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  uint64_t base = whence == SEEK_CUR ? src->pos : whence == SEEK_END ? src->size : 0;
  const uint64_t target = base + offset;
  if (target > src->size) return static_cast<toff_t>(-1);
  src->pos = static_cast<size_t>(target);
  return target;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<TiffSource*>(h)->size; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

bool ReadPage(TIFF* tif, Picture& out) {
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) {
    return Fail(out, "TIFF: no image size");
  }
  if (!CheckSize(out, w, h, 32)) return false;
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return Fail(out, "TIFF: unsupported page layout");
  std::vector<uint32_t> raster(size_t{w} * h);
  if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_BOTLEFT, 1)) {
    return Fail(out, "TIFF: corrupt or truncated page");
  }
  if (!out.Create(static_cast<int>(w), static_cast<int>(h), 24)) return false;
  bool opaque = true;
  for (uint32_t v : raster) opaque = opaque && TIFFGetA(v) == 255;
  if (!opaque) out.AlphaCreate();
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t* src = raster.data() + size_t{y} * w;
    uint8_t* dst = out.Bits(static_cast<int>(y));
    for (uint32_t x = 0; x < w; ++x, dst += 3) {
      // The RGBA interface hands out premultiplied colour; the picture keeps it straight.
      const uint32_t a = TIFFGetA(src[x]);
      auto straight = [a](uint32_t c) {
        return static_cast<uint8_t>(a == 255 ? c : a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a));
      };
      dst[0] = straight(TIFFGetB(src[x]));
      dst[1] = straight(TIFFGetG(src[x]));
      dst[2] = straight(TIFFGetR(src[x]));
      if (!opaque) out.AlphaSet(static_cast<int>(x), static_cast<int>(y), static_cast<uint8_t>(a));
    }
  }
  return true;
}

}  // namespace

bool DecodeTiff(Picture& pic, const uint8_t* data, size_t size, bool all_frames) {
  if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
    return Fail(pic, "TIFF: no byte-order mark");
  }
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return Fail(pic, kPictureErrorMemory);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), QuietHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), QuietHandler, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kPictureMaxBytes));
  TiffSource src{data, size, 0};
  // "m": never memory-map (the source is memory already).
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("memory", "rm", &src, ReadProc, WriteProc, SeekProc,
                                                         CloseProc, SizeProc, MapProc, UnmapProc,
                                                         options.get()));
  if (!tif) return Fail(pic, "TIFF: bad header");
  std::vector<Picture> pages;
  size_t bytes = 0;
  do {
    Picture page;
    if (!ReadPage(tif.get(), page)) {
      if (pages.empty()) return Fail(pic, page.LastError().c_str());
      break;
    }
    bytes += static_cast<size_t>(page.EffWidth()) * page.Height();
    if (bytes > kPictureMaxBytes) {
      if (pages.empty()) return Fail(pic, kPictureErrorMemory);
      break;
    }
    pages.push_back(std::move(page));
  } while (all_frames && pages.size() < kPictureMaxFrames && TIFFReadDirectory(tif.get()));
  return FramesToPicture(pages, pic, "TIFF: no page inside the file");
}

}  // namespace tess::codec
