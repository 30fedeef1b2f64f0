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

tmsize_t ReadProc(thandle_t h, void* out, tmsize_t n) {
  if (n < 0) return -1;
  return static_cast<tmsize_t>(static_cast<MemorySource*>(h)->Read(out, static_cast<size_t>(n)));
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  auto* src = static_cast<MemorySource*>(h);
  const uint64_t base = whence == SEEK_CUR ? src->pos : whence == SEEK_END ? src->size : 0;
  const uint64_t target = base + offset;
  return src->Seek(target) ? target : static_cast<toff_t>(-1);
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<MemorySource*>(h)->size; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Unassociated alpha would be premultiplied by libtiff's RGBA interface, which loses the low bits
// of faint pixels; marked associated, the samples pass through unchanged and are kept as stored.
// True when the page's alpha is straight (so no division afterwards).
bool PassStraightAlpha(TIFF* tif) {
  uint16_t count = 0;
  uint16_t* kinds = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 || kinds[0] != EXTRASAMPLE_UNASSALPHA) {
    return false;
  }
  std::vector<uint16_t> marked(kinds, kinds + count);
  marked[0] = EXTRASAMPLE_ASSOCALPHA;
  return TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, marked.data()) == 1;
}

// libtiff's RGBA interface drops the alpha of CMYK pages; for 8-bit interleaved strips it is read
// from the strips here (stored row order). False when the page has no such alpha.
bool ReadCmykAlpha(TIFF* tif, uint32_t w, uint32_t h, std::vector<uint8_t>& alpha) {
  uint16_t photometric = 0, bits = 0, spp = 0, planar = PLANARCONFIG_CONTIG, count = 0;
  uint16_t* kinds = nullptr;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (photometric != PHOTOMETRIC_SEPARATED || bits != 8 || spp < 5 || planar != PLANARCONFIG_CONTIG ||
      TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0) {
    return false;
  }
  uint32_t rows_per_strip = h;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, h);
  const size_t line = size_t{w} * spp;
  std::vector<uint8_t> strip(line * rows_per_strip);
  alpha.resize(size_t{w} * h);
  for (uint32_t top = 0; top < h; top += rows_per_strip) {
    const uint32_t rows = std::min(rows_per_strip, h - top);
    const tmsize_t want = static_cast<tmsize_t>(line * rows);
    if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, 0), strip.data(), want) != want) return false;
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < w; ++x) alpha[size_t{top + y} * w + x] = strip[y * line + size_t{x} * spp + 4];
  }
  return true;
}

struct RgbaReader {
  TIFFRGBAImage img{};
  bool open = false;
  ~RgbaReader() {
    if (open) TIFFRGBAImageEnd(&img);
  }
};

bool ReadPage(TIFF* tif, Picture& out) {
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) {
    return Fail(out, "TIFF: no image size");
  }
  if (!CheckSize(out, w, h, 32)) return false;
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return Fail(out, "TIFF: unsupported page layout");
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
  const bool straight = PassStraightAlpha(tif);
  // libtiff flips pages into the corner asked for but never transposes, and counts each
  // transposed orientation as the flipped one of the same corner: asking for that corner gives
  // the rows as stored (top first), which ApplyOrientation then turns upright.
  const int stored = orientation > ORIENTATION_BOTLEFT ? orientation - 4 : orientation;
  RgbaReader reader;
  if (!TIFFRGBAImageBegin(&reader.img, tif, 1, message)) return Fail(out, "TIFF: unsupported page layout");
  reader.open = true;
  reader.img.req_orientation = static_cast<uint16_t>(stored);
  // Bands of rows: only a band of 32-bit raster is held, and the picture is made once the first
  // band has decoded, so a small file that states a huge page allocates nothing large.
  const uint32_t band = std::min<uint32_t>(h, 64);
  std::vector<uint32_t> raster(size_t{w} * band);
  for (uint32_t top = 0; top < h; top += band) {
    const uint32_t rows = std::min(band, h - top);
    reader.img.row_offset = static_cast<int>(top);
    reader.img.col_offset = 0;
    if (!TIFFRGBAImageGet(&reader.img, raster.data(), w, rows)) return Fail(out, "TIFF: corrupt or truncated page");
    if (top == 0 && !out.Create(static_cast<int>(w), static_cast<int>(h), 24)) return false;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t* src = raster.data() + size_t{r} * w;
      const int y = static_cast<int>(h - 1 - (top + r));
      uint8_t* dst = out.Bits(y);
      for (uint32_t x = 0; x < w; ++x, dst += 3) {
        // Associated alpha arrives premultiplied; the picture keeps colour straight.
        const uint32_t a = TIFFGetA(src[x]);
        auto channel = [&](uint32_t c) {
          return static_cast<uint8_t>(straight || a == 255 ? c : a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a));
        };
        dst[0] = channel(TIFFGetB(src[x]));
        dst[1] = channel(TIFFGetG(src[x]));
        dst[2] = channel(TIFFGetR(src[x]));
        if (a != 255 && !out.HasAlpha()) out.AlphaCreate();
        if (out.HasAlpha()) out.AlphaSet(static_cast<int>(x), y, static_cast<uint8_t>(a));
      }
    }
  }
  std::vector<uint8_t> cmyk_alpha;
  if (ReadCmykAlpha(tif, w, h, cmyk_alpha) &&
      std::any_of(cmyk_alpha.begin(), cmyk_alpha.end(), [](uint8_t a) { return a != 255; })) {
    out.AlphaCreate();
    for (uint32_t row = 0; row < h; ++row)
      std::copy_n(cmyk_alpha.data() + size_t{row} * w, w, out.AlphaBits() + size_t{h - 1 - row} * w);
  }
  return out.ApplyOrientation(orientation);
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
  MemorySource src{data, size};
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
