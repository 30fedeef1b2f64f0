/*
 * Builds image files in memory as byte strings for tests, and reads a few formats back into
 * RgbaImage for comparing. PNG, JPEG, GIF, TIFF, JPEG 2000 and JBIG come from their libraries,
 * whose output callbacks append to a std::string or a MemStream; BMP, ICO, TGA, PCX, WBMP, PGX,
 * PNM, RAS, MNG, JNG and WMF are assembled byte by byte with the Put and Le helpers. The pattern
 * makers give the same pixels for the same size and seed. Failures throw std::runtime_error
 * through Die.
 */
#include "support/picture_maker.h"

#include <gif_lib.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tess_test {

namespace {

// Put8 keeps only the low byte, so larger values are cut: Put8(s, 300) appends 44. The 16- and
// 32-bit forms are built from it in little- or big-endian order.
void Put8(std::string& s, uint32_t v) { s.push_back(static_cast<char>(v & 0xFF)); }
void Put16le(std::string& s, uint32_t v) { Put8(s, v); Put8(s, v >> 8); }
void Put32le(std::string& s, uint32_t v) { Put16le(s, v & 0xFFFF); Put16le(s, v >> 16); }
void Put16be(std::string& s, uint32_t v) { Put8(s, v >> 8); Put8(s, v); }
void Put32be(std::string& s, uint32_t v) { Put16be(s, v >> 16); Put16be(s, v & 0xFFFF); }

[[noreturn]] void Die(const char* what) { throw std::runtime_error(what); }

// Compares r, g and b only, so alpha never decides the index; with duplicate colours the first
// wins, and a colour not found throws.
int IndexOf(const std::vector<Rgba>& palette, const Rgba& c) {
  for (size_t i = 0; i < palette.size(); ++i) {
    if (palette[i].r == c.r && palette[i].g == c.g && palette[i].b == c.b) return static_cast<int>(i);
  }
  Die("picture maker: colour not in the palette");
}

// --- PNG --------------------------------------------------------------------------------

void PngWrite(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void PngFlush(png_structp) {}

bool PngCore(png_structp png, png_infop info, std::string* out, int w, int h, int color_type, bool interlaced,
             const png_color* palette, int colors, const png_byte* trns, int trns_count, png_bytepp rows) {
  // libpng reports errors by longjmp back to this setjmp. No object with a destructor lives in
  // this function, so the jump skips none; WritePng's vector and string live in the caller.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, PngWrite, PngFlush);
  png_set_IHDR(png, info, w, h, 8, color_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colors) png_set_PLTE(png, info, palette, colors);
  if (trns_count) png_set_tRNS(png, info, trns, trns_count, nullptr);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

std::string WritePng(int w, int h, int color_type, bool interlaced, const std::vector<png_color>& palette,
                     const std::vector<png_byte>& trns, std::vector<uint8_t>& bytes, size_t row_bytes) {
  // Each row pointer lies row_bytes further into `bytes`, which must hold h rows.
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = bytes.data() + row_bytes * y;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  const bool ok = PngCore(png, info, &out, w, h, color_type, interlaced, palette.data(),
                          static_cast<int>(palette.size()), trns.data(), static_cast<int>(trns.size()), rows.data());
  // Released on success and failure alike, before Die can throw.
  png_destroy_write_struct(&png, &info);
  if (!ok) Die("picture maker: libpng failed");
  return out;
}

// --- in-memory streams for libtiff and OpenJPEG --------------------------------------------

struct MemStream {
  // A growable byte buffer with a cursor: writing before the end overwrites, writing past it
  // extends, so libtiff and OpenJPEG can seek back and patch what they wrote earlier.
  std::string data;
  size_t pos = 0;
  void Write(const void* p, size_t n) {
    // With 4 bytes of data, pos 10 and n 2, data grows to 12 and bytes 4 to 9 are zeros.
    if (pos + n > data.size()) data.resize(pos + n);
    std::memcpy(data.data() + pos, p, n);
    pos += n;
  }
};

tmsize_t TiffRead(thandle_t h, void* out, tmsize_t n) {
  auto* s = static_cast<MemStream*>(h);
  // Takes at most what lies after pos, and nothing when pos is past the end: 100 bytes, pos 90, n
  // 20 read 10.
  const size_t take = std::min<size_t>(static_cast<size_t>(n), s->data.size() - std::min(s->pos, s->data.size()));
  std::memcpy(out, s->data.data() + s->pos, take);
  s->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t TiffWrite(thandle_t h, void* p, tmsize_t n) {
  static_cast<MemStream*>(h)->Write(p, static_cast<size_t>(n));
  return n;
}
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<MemStream*>(h);
  const uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size() : 0;
  // Any whence other than SEEK_CUR and SEEK_END counts from 0. The position may pass the end; a
  // later Write fills the gap with zeros.
  s->pos = static_cast<size_t>(base + off);
  return s->pos;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<MemStream*>(h)->data.size(); }
// Returning 0 declines mapping, so libtiff reads through TiffRead.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

OPJ_SIZE_T OpjWrite(void* p, OPJ_SIZE_T n, void* user) {
  static_cast<MemStream*>(user)->Write(p, n);
  return n;
}
// A skip past the end grows the data with zeros, and the full `n` is reported as skipped.
OPJ_OFF_T OpjSkip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemStream*>(user);
  s->pos = static_cast<size_t>(static_cast<OPJ_OFF_T>(s->pos) + n);
  if (s->pos > s->data.size()) s->data.resize(s->pos);
  return n;
}
OPJ_BOOL OpjSeek(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemStream*>(user);
  s->pos = static_cast<size_t>(n);
  if (s->pos > s->data.size()) s->data.resize(s->pos);
  return OPJ_TRUE;
}

// --- hand-made helpers --------------------------------------------------------------------

std::string PngChunk(const char* type, const std::string& body) {
  // The length field counts the body only, while the CRC covers the four type characters and the
  // body; `type` must have at least four characters.
  std::string out;
  Put32be(out, static_cast<uint32_t>(body.size()));
  std::string typed = std::string(type, 4) + body;
  out += typed;
  Put32be(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
  return out;
}

// Seven bits per byte, most significant group first, the high bit set on every byte but the last:
// 300 gives 0x82 0x2C, and 0 gives the single byte 0 because the loop body runs once.
void WbmpNumber(std::string& s, uint32_t v) {
  std::string bytes;
  do {
    bytes.insert(bytes.begin(), static_cast<char>((v & 0x7F) | (bytes.empty() ? 0 : 0x80)));
    v >>= 7;
  } while (v);
  s += bytes;
}

}  // namespace

// Each pixel takes one xorshift step and uses the low three bytes of the state as r, g and b, with
// alpha 255; the same seed always gives the same image.
RgbaImage NoiseImage(int width, int height, uint32_t seed) {
  RgbaImage image(width, height);
  uint32_t state = seed * 2654435761u + 1;
  for (Rgba& pixel : image.pixels) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    pixel = {static_cast<uint8_t>(state), static_cast<uint8_t>(state >> 8), static_cast<uint8_t>(state >> 16), 255};
  }
  return image;
}

// Channel values wrap modulo 256 through the casts; at x=1, y=0, seed 0 the pixel is (37, 5, 229).
RgbaImage PatternImage(int width, int height, int seed) {
  RgbaImage img(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      img.at(x, y) = Rgba{static_cast<uint8_t>(x * 37 + y * 11 + seed * 7), static_cast<uint8_t>(y * 53 + x * 5 + seed),
                          static_cast<uint8_t>((x ^ y) * 29 + 200 + seed * 3), 255};
    }
  }
  return img;
}

RgbaImage PaletteImage(int width, int height, const std::vector<Rgba>& palette, int seed) {
  RgbaImage img(width, height);
  // The palette must not be empty; with 3 colours and seed 0, pixel (0, 1) takes index 2, and each
  // step right moves one colour on.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img.at(x, y) = palette[(x + 2 * y + seed) % palette.size()];
  return img;
}

RgbaImage GrayImage(int width, int height) {
  RgbaImage img(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Wraps modulo 256: (7, 0) gives 287, stored as 31.
      const auto v = static_cast<uint8_t>(x * 41 + y * 17);
      img.at(x, y) = Rgba{v, v, v, 255};
    }
  }
  return img;
}

std::string MakePng(const RgbaImage& image, bool alpha, bool interlaced, bool gray) {
  const size_t channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
  const size_t row = image.width * channels;
  std::vector<uint8_t> bytes(row * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Rgba& c = image.at(x, y);
      uint8_t* p = bytes.data() + row * y + x * channels;
      const uint8_t values[4] = {c.r, c.g, c.b, c.a};
      // A gray PNG takes r as its gray value and a as its second channel; a colour PNG takes r, g,
      // b and then a in order.
      for (size_t i = 0; i < channels; ++i) p[i] = gray ? (i == 0 ? c.r : c.a) : values[i == 3 ? 3 : i];
    }
  }
  const int type = gray ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                        : (alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB);
  return WritePng(image.width, image.height, type, interlaced, {}, {}, bytes, row);
}

std::string Le16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string Le32(uint32_t v) { return Le16(static_cast<int>(v & 0xFFFF)) + Le16(static_cast<int>(v >> 16)); }

// Wraps a run-length stream made by the caller in a 40-byte BMP header, with compression 1 for 8
// bits and 2 otherwise, and a gray palette whose entry i is (i, i, i). At 4 bits the header and 16
// entries take 104 bytes, so the pixels start at 118.
std::string MakeRleBmp(int width, int height, int bits, const std::string& stream) {
  const int colours = 1 << bits;
  std::string dib = Le32(40) + Le32(static_cast<uint32_t>(width)) + Le32(static_cast<uint32_t>(height)) + Le16(1) +
                    Le16(bits) + Le32(bits == 8 ? 1 : 2) + Le32(static_cast<uint32_t>(stream.size())) + Le32(2835) +
                    Le32(2835) + Le32(static_cast<uint32_t>(colours)) + Le32(0);
  for (int i = 0; i < colours; ++i) dib += std::string{char(i), char(i), char(i), 0};
  const uint32_t offset = 14 + static_cast<uint32_t>(dib.size());
  return "BM" + Le32(offset + static_cast<uint32_t>(stream.size())) + Le32(0) + Le32(offset) + dib + stream;
}

std::string MakePalettePng(const RgbaImage& image, const std::vector<Rgba>& palette, int transparent) {
  std::vector<png_color> colors;
  for (const Rgba& c : palette) colors.push_back(png_color{c.r, c.g, c.b});
  std::vector<png_byte> trns;
  // Only index `transparent` gets alpha 0: the indices below it get 255, and PNG treats the
  // missing higher ones as opaque.
  if (transparent >= 0) {
    trns.assign(static_cast<size_t>(transparent) + 1, 255);
    trns.back() = 0;
  } else if (std::any_of(palette.begin(), palette.end(), [](const Rgba& c) { return c.a != 255; })) {
    // Otherwise the palette's own alphas with trailing 255s dropped: alphas 255, 0, 255, 255 give
    // the table 255, 0.
    for (const Rgba& c : palette) trns.push_back(c.a);
    while (trns.back() == 255) trns.pop_back();
  }
  // One index byte per pixel, so each row is `width` bytes.
  std::vector<uint8_t> bytes(static_cast<size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      bytes[static_cast<size_t>(y) * image.width + x] = static_cast<uint8_t>(IndexOf(palette, image.at(x, y)));
  return WritePng(image.width, image.height, PNG_COLOR_TYPE_PALETTE, false, colors, trns, bytes,
                  static_cast<size_t>(image.width));
}

namespace {

// The TurboJPEG buffer and handle are freed whether or not compression worked, and only then does
// a failure throw.
std::string CompressJpeg(const uint8_t* pixels, int w, int pitch, int h, int format, int subsamp, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, pixels, w, pitch, h, format, &jpeg, &size, subsamp, quality, 0);
  std::string out;
  if (rc == 0) out.assign(reinterpret_cast<const char*>(jpeg), size);
  tjFree(jpeg);
  tjDestroy(tj);
  if (rc != 0) Die("picture maker: TurboJPEG failed");
  return out;
}

}  // namespace

// A gray progressive JPEG of 635 scans: the DC coefficient at point transform 4 and four
// refinements, then each of the 63 AC coefficients on its own, first at point transform 9 and then
// nine refinements, 1 + 4 + 63 × 10 in all.
std::string MakeManyScanJpeg(int width, int height) {
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  std::vector<jpeg_scan_info> scans;
  // Ss equal to Se makes a scan of a single coefficient; Ah is the previous point transform (0 on
  // the first scan) and Al the new one. component_index stays 0, the only component.
  auto add = [&](int ss, int ah, int al) {
    jpeg_scan_info s{};
    s.comps_in_scan = 1;
    s.Ss = s.Se = ss;
    s.Ah = ah;
    s.Al = al;
    scans.push_back(s);
  };
  add(0, 0, 4);
  for (int a = 4; a > 0; --a) add(0, a, a - 1);
  for (int k = 1; k < 64; ++k) {
    add(k, 0, 9);
    for (int a = 9; a > 0; --a) add(k, a, a - 1);
  }
  // Set after jpeg_set_defaults, which clears any scan script; `scans` must live until
  // jpeg_finish_compress.
  c.scan_info = scans.data();
  c.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((x * 13 + y * 29) & 0xFF);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // jpeg_mem_dest allocated `mem` with malloc, so it is copied out and released with free.
  std::string out(reinterpret_cast<const char*>(mem), size);
  std::free(mem);
  return out;
}

std::string MakeJpeg(const RgbaImage& image, int quality, bool gray) {
  if (gray) {
    std::vector<uint8_t> g(static_cast<size_t>(image.width) * image.height);
    // Only r is kept as the gray value.
    for (size_t i = 0; i < g.size(); ++i) g[i] = image.pixels[i].r;
    return CompressJpeg(g.data(), image.width, image.width, image.height, TJPF_GRAY, TJSAMP_GRAY, quality);
  }
  // The pixels are read as packed r, g, b, a bytes, width × 4 bytes to a row; 4:4:4 keeps full
  // colour resolution.
  return CompressJpeg(reinterpret_cast<const uint8_t*>(image.pixels.data()), image.width, image.width * 4,
                      image.height, TJPF_RGBA, TJSAMP_444, quality);
}

std::string MakeCmykJpeg(const RgbaImage& image) {
  std::vector<uint8_t> cmyk(static_cast<size_t>(image.width) * image.height * 4);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const Rgba& c = image.pixels[i];
    // Inverted storage: r = C * K / 255 with K = max(r, g, b).
    const int k = std::max({c.r, c.g, c.b});
    uint8_t* p = cmyk.data() + i * 4;
    // (100, 50, 0) gives k 100 and stored values 255, 127, 0, 100; black gives all zeros instead
    // of dividing by 0.
    p[0] = k ? static_cast<uint8_t>(c.r * 255 / k) : 0;
    p[1] = k ? static_cast<uint8_t>(c.g * 255 / k) : 0;
    p[2] = k ? static_cast<uint8_t>(c.b * 255 / k) : 0;
    p[3] = static_cast<uint8_t>(k);
  }
  return CompressJpeg(cmyk.data(), image.width, image.width * 4, image.height, TJPF_CMYK, TJSAMP_444, 100);
}

namespace {
int GifWriteString(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
  return n;
}
}  // namespace

std::string MakeGif(int width, int height, const std::vector<Rgba>& palette, const std::vector<GifFrame>& frames) {
  size_t size = 2;
  while (size < palette.size()) size *= 2;
  // The colour table has the smallest power of two, at least 2, that holds the palette, padded
  // with black: 5 colours give 8 entries.
  std::vector<GifColorType> colors(size, GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); ++i) colors[i] = GifColorType{palette[i].r, palette[i].g, palette[i].b};
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(size), colors.data());
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWriteString, &error);
  // true selects GIF89a, which the graphics control extensions need.
  EGifSetGifVersion(gif, true);
  // Once `ok` is false the `&&` skips every later put call, while the file is still closed below.
  bool ok = EGifPutScreenDesc(gif, width, height, GifBitSize(static_cast<int>(size)), 0, map) == GIF_OK;
  for (const GifFrame& f : frames) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = f.disposal;
    gcb.DelayTime = f.delay;
    gcb.TransparentColor = f.transparent >= 0 ? f.transparent : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // Without `control` the frame gets no extension, so its disposal, delay and transparent index
    // are not written.
    if (f.control) ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
    // A null map makes the frame use the global colour table.
    ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr) == GIF_OK;
    std::vector<int> order;
    // Rows are fed in the four-pass interlaced order, the passes starting at 0, 4, 2, 1 and
    // stepping by 8, 8, 4, 2: a 5-row frame is written as rows 0, 4, 2, 1, 3.
    if (f.interlaced) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int r = start[p]; r < f.height; r += step[p]) order.push_back(r);
    } else {
      for (int r = 0; r < f.height; ++r) order.push_back(r);
    }
    for (int r : order) {
      // f.indices holds f.width × f.height indices row by row; the row is copied because
      // EGifPutLine takes a non-const pointer.
      std::vector<GifPixelType> line(f.indices.begin() + static_cast<size_t>(r) * f.width,
                                     f.indices.begin() + static_cast<size_t>(r + 1) * f.width);
      ok = ok && EGifPutLine(gif, line.data(), f.width) == GIF_OK;
    }
  }
  // The close is evaluated first so it runs even after a failure; it also releases `gif`.
  ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
  GifFreeMapObject(map);
  if (!ok) Die("picture maker: giflib failed");
  return out;
}

namespace {

// Cuts a page of interleaved samples into side x side tiles; the tiles at the right and bottom
// edges are padded with zeros, as libtiff expects.
void WriteTiles(TIFF* tif, const std::vector<uint8_t>& image, int width, int height, int spp, int side) {
  // One tile buffer is reused and zeroed for each tile, which leaves the padding beyond the page's
  // right and bottom edges at zero.
  std::vector<uint8_t> block(static_cast<size_t>(side) * side * spp);
  for (int ty = 0; ty < height; ty += side) {
    for (int tx = 0; tx < width; tx += side) {
      std::fill(block.begin(), block.end(), 0);
      for (int y = ty; y < std::min(height, ty + side); ++y) {
        // Columns of this tile that lie on the page: width 20 and side 16 give 4 at tx 16.
        const int n = std::min(width, tx + side) - tx;
        std::copy_n(image.data() + (static_cast<size_t>(y) * width + tx) * spp, static_cast<size_t>(n) * spp,
                    block.data() + static_cast<size_t>(y - ty) * side * spp);
      }
      if (TIFFWriteTile(tif, block.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), 0, 0) < 0) {
        Die("picture maker: libtiff tile write failed");
      }
    }
  }
}

}  // namespace

// Each page gets its full set of tags, then its rows are written as scanlines, or gathered into
// one buffer and cut into tiles when `tile` is positive; TIFFWriteDirectory closes the page before
// the next one starts.
std::string MakeTiff(const std::vector<RgbaImage>& pages, bool alpha, int compression, int orientation, bool cmyk,
                     int rows_per_strip, int tile) {
  MemStream stream;
  TIFF* tif = TIFFClientOpen("memory", "w", &stream, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                             TiffUnmap);
  if (!tif) Die("picture maker: libtiff open failed");
  for (const RgbaImage& page : pages) {
    const int colours = cmyk ? 4 : 3;
    // CMYK has four colour samples and RGB three; alpha adds one after them.
    const int spp = alpha ? colours + 1 : colours;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
    if (cmyk) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (tile > 0) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
    } else {
      // Rows per strip count only without tiles.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    }
    if (alpha) {
      // The alpha sample is marked as unassociated alpha.
      const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // With more than one page, each is marked as a page of a multi-page file.
    if (pages.size() > 1) {
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    }
    std::vector<uint8_t> row(static_cast<size_t>(page.width) * spp);
    std::vector<uint8_t> image;  // the whole page, for tiles
    for (int y = 0; y < page.height; ++y) {
      for (int x = 0; x < page.width; ++x) {
        const Rgba& c = page.at(x, y);
        uint8_t* p = row.data() + static_cast<size_t>(x) * spp;
        if (cmyk) {
          // Each ink is the inverse of its colour and K stays 0: red (255, 0, 0) becomes 0, 255,
          // 255, 0.
          p[0] = static_cast<uint8_t>(255 - c.r);
          p[1] = static_cast<uint8_t>(255 - c.g);
          p[2] = static_cast<uint8_t>(255 - c.b);
          p[3] = 0;
        } else {
          p[0] = c.r;
          p[1] = c.g;
          p[2] = c.b;
        }
        if (alpha) p[colours] = c.a;
      }
      if (tile > 0) {
        image.insert(image.end(), row.begin(), row.end());
      } else if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) {
        Die("picture maker: libtiff write failed");
      }
    }
    if (tile > 0) WriteTiles(tif, image, page.width, page.height, spp, tile);
    // Finishes this page's directory; the fields set in the next iteration go to a new one.
    TIFFWriteDirectory(tif);
  }
  // TIFFClose writes out what is pending; TiffClose leaves the stream alone, so its data is the
  // finished file.
  TIFFClose(tif);
  return stream.data;
}

std::string MakeJpeg2000(const RgbaImage& image, bool code_stream, bool gray) {
  // Gray uses r as its single component.
  const int n = gray ? 1 : 3;
  opj_image_cmptparm_t params[3];
  std::memset(params, 0, sizeof params);
  for (int i = 0; i < n; ++i) {
    params[i].dx = params[i].dy = 1;
    params[i].w = static_cast<OPJ_UINT32>(image.width);
    params[i].h = static_cast<OPJ_UINT32>(image.height);
    params[i].prec = 8;
    params[i].sgnd = 0;
  }
  opj_image_t* img = opj_image_create(static_cast<OPJ_UINT32>(n), params, gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  img->x0 = img->y0 = 0;
  img->x1 = static_cast<OPJ_UINT32>(image.width);
  img->y1 = static_cast<OPJ_UINT32>(image.height);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const Rgba& c = image.pixels[i];
    img->comps[0].data[i] = c.r;
    if (!gray) {
      img->comps[1].data[i] = c.g;
      img->comps[2].data[i] = c.b;
    }
  }
  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  cp.tcp_numlayers = 1;
  cp.tcp_rates[0] = 0;  // lossless
  cp.cp_disto_alloc = 1;
  // Two resolution levels, that is one wavelet decomposition.
  cp.numresolution = 2;
  // J2K gives a bare code stream, JP2 the same inside the JP2 file boxes.
  opj_codec_t* codec = opj_create_compress(code_stream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  MemStream stream;
  // OPJ_FALSE makes this an output stream; it writes, skips and seeks in `stream` through the
  // callbacks below.
  opj_stream_t* s = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  opj_stream_set_user_data(s, &stream, nullptr);
  opj_stream_set_write_function(s, OpjWrite);
  opj_stream_set_skip_function(s, OpjSkip);
  opj_stream_set_seek_function(s, OpjSeek);
  // The steps run in order and stop at the first failure; the stream, codec and image are
  // destroyed either way before Die.
  const bool ok = opj_setup_encoder(codec, &cp, img) && opj_start_compress(codec, img, s) &&
                  opj_encode(codec, s) && opj_end_compress(codec, s);
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  opj_image_destroy(img);
  if (!ok) Die("picture maker: OpenJPEG failed");
  return stream.data;
}

namespace {
void JbigOut(unsigned char* start, size_t len, void* file) {
  static_cast<std::string*>(file)->append(reinterpret_cast<const char*>(start), len);
}
}  // namespace

// Packs one bit per pixel, leftmost in the high bit, each row padded to whole bytes; any nonzero
// entry of `black` sets its bit. Width 10 gives 2-byte rows, and x=9 sets 0x40 in the second byte.
std::string MakeJbig(int width, int height, const std::vector<uint8_t>& black) {
  const size_t row = (static_cast<size_t>(width) + 7) / 8;
  std::vector<unsigned char> plane(row * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (black[static_cast<size_t>(y) * width + x]) plane[row * y + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
  unsigned char* planes[1] = {plane.data()};
  std::string out;
  jbg_enc_state s;
  // One plane, written through JbigOut into `out`; jbg_enc_out produces the whole file.
  jbg_enc_init(&s, static_cast<unsigned long>(width), static_cast<unsigned long>(height), 1, planes, JbigOut, &out);
  jbg_enc_out(&s);
  jbg_enc_free(&s);
  return out;
}

std::string MakeBmp(const RgbaImage& image, int bpp, const std::vector<Rgba>& palette, bool rle, bool top_down,
                    bool alpha) {
  const int w = image.width, h = image.height;
  // Only 32 bits with alpha uses the 108-byte header with colour masks; every other case uses the
  // 40-byte one.
  const bool v4 = bpp == 32 && alpha;
  const uint32_t header = v4 ? 108 : 40;
  const uint32_t colors = bpp <= 8 ? (1u << bpp) : 0;
  // rle gives 1 for 8 bits and 2 otherwise; the 108-byte header uses 3 with its masks.
  const uint32_t compression = rle ? (bpp == 8 ? 1 : 2) : (v4 ? 3 : 0);
  // Pixel rows in file order (bottom-up unless top_down).
  std::string pixels;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 15 bytes, padded to 16.
  const size_t pitch = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  // Maps the i-th row in the file to its image row, bottom-up unless top_down.
  auto file_row = [&](int i) { return top_down ? i : h - 1 - i; };
  if (!rle) {
    for (int i = 0; i < h; ++i) {
      const int y = file_row(i);
      std::string row(pitch, '\0');
      for (int x = 0; x < w; ++x) {
        const Rgba& c = image.at(x, y);
        switch (bpp) {
          // For 1 and 4 bits the leftmost pixel sits in the highest bits of its byte.
          case 1: row[x / 8] = static_cast<char>(row[x / 8] | (IndexOf(palette, c) << (7 - x % 8))); break;
          case 4: row[x / 2] = static_cast<char>(row[x / 2] | (IndexOf(palette, c) << (x % 2 ? 0 : 4))); break;
          case 8: row[x] = static_cast<char>(IndexOf(palette, c)); break;
          case 16: {
            // Five bits per channel, the top five of each: pure red gives 0x7C00, written as 00
            // 7C.
            const uint32_t v = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
            row[x * 2] = static_cast<char>(v);
            row[x * 2 + 1] = static_cast<char>(v >> 8);
            break;
          }
          case 24: row[x * 3] = c.b, row[x * 3 + 1] = c.g, row[x * 3 + 2] = c.r; break;
          // The fourth byte carries alpha only when `alpha`, otherwise 0.
          default: row[x * 4] = c.b, row[x * 4 + 1] = c.g, row[x * 4 + 2] = c.r, row[x * 4 + 3] = alpha ? c.a : 0;
        }
      }
      pixels += row;
    }
  } else {
    // Each row: an absolute run of its first pixels (when there are at least 3), then runs.
    for (int i = 0; i < h; ++i) {
      const int y = file_row(i);
      std::vector<int> idx(w);
      for (int x = 0; x < w; ++x) idx[x] = IndexOf(palette, image.at(x, y));
      int x = 0;
      if (w >= 3) {
        // An escape 0 and a count, then the first min(w, 5) indices padded to an even length; at 4
        // bits two indices share a byte and an odd count leaves the last low nibble 0, so 5 pixels
        // take 3 bytes, padded to 4.
        const int n = std::min(w, 5);
        Put8(pixels, 0);
        Put8(pixels, n);
        std::string abs;
        for (int k = 0; k < n; ++k) {
          if (bpp == 8) Put8(abs, idx[k]);
          else if (k % 2 == 0) Put8(abs, (idx[k] << 4) | (k + 1 < n ? idx[k + 1] : 0));
        }
        if (abs.size() % 2) abs.push_back('\0');
        pixels += abs;
        x = n;
      }
      // Then encoded runs of at most 255 equal indices; at 4 bits the index fills both nibbles so
      // every pixel of the run gets it.
      while (x < w) {
        int n = 1;
        while (x + n < w && n < 255 && idx[x + n] == idx[x]) ++n;
        Put8(pixels, n);
        Put8(pixels, bpp == 8 ? idx[x] : (idx[x] << 4) | idx[x]);
        x += n;
      }
      // 0, 0 ends a row; the 0, 1 after the last row ends the bitmap.
      Put8(pixels, 0);
      Put8(pixels, 0);
    }
    Put8(pixels, 0);
    Put8(pixels, 1);
  }
  // 14 bytes of file header, the info header and 4 bytes per table entry: 8 bits with the 40-byte
  // header give 14 + 40 + 1024 = 1078.
  const uint32_t offset = 14 + header + colors * 4;
  std::string out = "BM";
  Put32le(out, offset + static_cast<uint32_t>(pixels.size()));
  Put32le(out, 0);
  Put32le(out, offset);
  Put32le(out, header);
  Put32le(out, static_cast<uint32_t>(w));
  // A negative height marks top-down rows; its two's-complement bits are written.
  Put32le(out, static_cast<uint32_t>(top_down ? -h : h));
  Put16le(out, 1);
  Put16le(out, static_cast<uint32_t>(bpp));
  Put32le(out, compression);
  Put32le(out, static_cast<uint32_t>(pixels.size()));
  Put32le(out, 2835);
  Put32le(out, 2835);
  // The palette size given, not the padded table size.
  Put32le(out, colors ? static_cast<uint32_t>(palette.size()) : 0);
  Put32le(out, 0);
  if (v4) {
    Put32le(out, 0x00FF0000);
    Put32le(out, 0x0000FF00);
    Put32le(out, 0x000000FF);
    Put32le(out, 0xFF000000);
    Put32le(out, 0x73524742);  // 'sRGB'
    // With the four masks and the 4-byte tag this fills the 108-byte header: 40 + 16 + 4 + 48.
    out.append(36 + 12, '\0');
  }
  for (uint32_t i = 0; i < colors; ++i) {
    // The table always has 2^bpp entries, padded with Rgba{}.
    const Rgba c = i < palette.size() ? palette[i] : Rgba{};
    Put8(out, c.b);
    Put8(out, c.g);
    Put8(out, c.r);
    Put8(out, 0);
  }
  return out + pixels;
}

// A single-image icon: its body is either a whole PNG or a 40-byte DIB header, the bottom-up BGR
// or BGRA rows and then a 1-bit mask.
std::string MakeIco(const RgbaImage& image, IcoKind kind) {
  const int w = image.width, h = image.height;
  std::string body;
  if (kind == IcoKind::kPng) {
    body = MakePng(image, true);
  } else {
    const int bpp = kind == IcoKind::kAlpha32 ? 32 : 24;
    Put32le(body, 40);
    Put32le(body, static_cast<uint32_t>(w));
    // The DIB height counts the colour rows and the mask rows, hence twice the image height.
    Put32le(body, static_cast<uint32_t>(h * 2));
    Put16le(body, 1);
    Put16le(body, static_cast<uint32_t>(bpp));
    Put32le(body, 0);
    Put32le(body, 0);
    Put32le(body, 0);
    Put32le(body, 0);
    Put32le(body, 0);
    Put32le(body, 0);
    const size_t pitch = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
      std::string row(pitch, '\0');
      for (int x = 0; x < w; ++x) {
        const Rgba& c = image.at(x, y);
        char* p = row.data() + x * (bpp / 8);
        p[0] = static_cast<char>(c.b);
        p[1] = static_cast<char>(c.g);
        p[2] = static_cast<char>(c.r);
        if (bpp == 32) p[3] = static_cast<char>(c.a);
      }
      body += row;
    }
    // Mask rows are padded to 4 bytes as well: 16 pixels take 4 bytes, 40 pixels 8.
    const size_t mask_pitch = ((static_cast<size_t>(w) + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
      std::string row(mask_pitch, '\0');
      // Only kMask24 sets mask bits, one for each pixel of alpha 0; the other kinds leave the mask
      // clear.
      for (int x = 0; x < w; ++x)
        if (kind == IcoKind::kMask24 && image.at(x, y).a == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      body += row;
    }
  }
  // The 6-byte directory with one entry, then the 16-byte entry; its data offset 22 puts the body
  // right after the entry.
  std::string out;
  Put16le(out, 0);
  Put16le(out, 1);
  Put16le(out, 1);
  Put8(out, w >= 256 ? 0 : w);
  Put8(out, h >= 256 ? 0 : h);
  Put8(out, 0);
  Put8(out, 0);
  Put16le(out, 1);
  Put16le(out, kind == IcoKind::kAlpha32 ? 32 : 24);
  Put32le(out, static_cast<uint32_t>(body.size()));
  Put32le(out, 6 + 16);
  return out + body;
}

// An uncompressed colour-mapped TGA with 24-bit map entries in b, g, r order starting at index
// `first`; `indices` holds width × height bytes row by row from the top.
std::string MakeMappedTga(int width, int height, const std::vector<uint8_t>& indices, const std::vector<Rgba>& map,
                          int first) {
  std::string out;
  Put8(out, 0);
  Put8(out, 1);  // colour map present
  Put8(out, 1);  // colour-mapped, raw
  Put16le(out, static_cast<uint32_t>(first));
  Put16le(out, static_cast<uint32_t>(map.size()));
  Put8(out, 24);
  out.append(4, '\0');
  Put16le(out, static_cast<uint32_t>(width));
  Put16le(out, static_cast<uint32_t>(height));
  Put8(out, 8);
  Put8(out, 0);
  for (const Rgba& c : map) out += std::string{static_cast<char>(c.b), static_cast<char>(c.g), static_cast<char>(c.r)};
  // The descriptor 0 above means rows run bottom-up, so the last image row is written first.
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < width; ++x) Put8(out, indices[static_cast<size_t>(y) * width + x]);
  return out;
}

std::string MakeTga(const RgbaImage& image, int bpp, bool rle, bool top_down) {
  std::string out;
  Put8(out, 0);
  Put8(out, 0);
  // 10 is run-length true colour, 2 uncompressed.
  Put8(out, rle ? 10 : 2);
  out.append(5, '\0');
  Put16le(out, 0);
  Put16le(out, 0);
  Put16le(out, static_cast<uint32_t>(image.width));
  Put16le(out, static_cast<uint32_t>(image.height));
  Put8(out, bpp);
  // 8 alpha bits for 32-bit pixels; 0x20 puts the origin at the top.
  Put8(out, (bpp == 32 ? 8 : 0) | (top_down ? 0x20 : 0));
  // Each pixel's bytes in file order, so the runs below compare whole pixels.
  std::vector<std::string> px;
  for (int i = 0; i < image.height; ++i) {
    const int y = top_down ? i : image.height - 1 - i;
    for (int x = 0; x < image.width; ++x) {
      const Rgba& c = image.at(x, y);
      std::string p = {static_cast<char>(c.b), static_cast<char>(c.g), static_cast<char>(c.r)};
      if (bpp == 32) p.push_back(static_cast<char>(c.a));
      px.push_back(p);
    }
  }
  if (!rle) {
    for (const auto& p : px) out += p;
    return out;
  }
  // A run of 2 to 128 equal pixels becomes the header 0x80 | (n - 1) and one pixel; otherwise a
  // raw packet takes pixels while each differs from the one before. A A A B C C gives 0x82 A, then
  // 0x01 B C, then 0x00 C.
  for (size_t i = 0; i < px.size();) {
    size_t n = 1;
    while (i + n < px.size() && n < 128 && px[i + n] == px[i]) ++n;
    if (n >= 2) {
      Put8(out, 0x80 | (n - 1));
      out += px[i];
    } else {
      n = 1;
      while (i + n < px.size() && n < 128 && px[i + n] != px[i + n - 1]) ++n;
      Put8(out, n - 1);
      for (size_t k = 0; k < n; ++k) out += px[i + k];
    }
    i += n;
  }
  return out;
}

std::string MakePcx(const RgbaImage& image, bool palette8, const std::vector<Rgba>& palette) {
  const int w = image.width, h = image.height;
  // Bytes per line rounded up to even: width 5 gives 6.
  const int line = (w + 1) & ~1;
  const int planes = palette8 ? 1 : 3;
  std::string out;
  Put8(out, 0x0A);
  Put8(out, 5);
  Put8(out, 1);
  Put8(out, 8);
  Put16le(out, 0);
  Put16le(out, 0);
  Put16le(out, static_cast<uint32_t>(w - 1));
  Put16le(out, static_cast<uint32_t>(h - 1));
  Put16le(out, 72);
  Put16le(out, 72);
  // The 48-byte header palette stays zero; the resize below fills the header out to 128 bytes.
  out.append(48, '\0');
  Put8(out, 0);
  Put8(out, planes);
  Put16le(out, static_cast<uint32_t>(line));
  Put16le(out, 1);
  out.resize(128, '\0');
  for (int y = 0; y < h; ++y) {
    std::vector<uint8_t> scan;
    // A scan line holds its planes one after another, red, green, blue, each padded to `line` with
    // zeros.
    for (int p = 0; p < planes; ++p) {
      for (int x = 0; x < line; ++x) {
        const Rgba c = x < w ? image.at(x, y) : Rgba{};
        scan.push_back(palette8 ? (x < w ? static_cast<uint8_t>(IndexOf(palette, c)) : 0) : p == 0 ? c.r : p == 1 ? c.g : c.b);
      }
    }
    // Runs of up to 63 equal bytes get a count byte 0xC0 | n. A lone byte below 0xC0 goes out
    // bare, while a lone 0xC5 needs C1 C5 so it is not read as a count. Runs never span two scan
    // lines.
    for (size_t i = 0; i < scan.size();) {
      size_t n = 1;
      while (i + n < scan.size() && n < 63 && scan[i + n] == scan[i]) ++n;
      if (n > 1 || scan[i] >= 0xC0) Put8(out, 0xC0 | n);
      Put8(out, scan[i]);
      i += n;
    }
  }
  if (palette8) {
    // The 256-entry palette follows the marker, padded with Rgba{}.
    Put8(out, 0x0C);
    for (int i = 0; i < 256; ++i) {
      const Rgba c = i < static_cast<int>(palette.size()) ? palette[i] : Rgba{};
      Put8(out, c.r);
      Put8(out, c.g);
      Put8(out, c.b);
    }
  }
  return out;
}

// Two zero header bytes, width and height as multi-byte numbers, then one bit per pixel, leftmost
// in the high bit, rows padded to bytes; a nonzero `white` entry sets the bit.
std::string MakeWbmp(int width, int height, const std::vector<uint8_t>& white) {
  std::string out;
  Put8(out, 0);
  Put8(out, 0);
  WbmpNumber(out, static_cast<uint32_t>(width));
  WbmpNumber(out, static_cast<uint32_t>(height));
  const size_t row = (static_cast<size_t>(width) + 7) / 8;
  for (int y = 0; y < height; ++y) {
    std::string r(row, '\0');
    for (int x = 0; x < width; ++x)
      if (white[static_cast<size_t>(y) * width + x]) r[x / 8] = static_cast<char>(r[x / 8] | (0x80 >> (x % 8)));
    out += r;
  }
  return out;
}

std::string MakePgx(int width, int height, const std::vector<uint32_t>& samples, int depth, bool little_endian,
                    bool is_signed) {
  char head[96];
  // The header gives the byte order (ML when big-endian, LM when little), the sign, depth, width
  // and height.
  std::snprintf(head, sizeof head, "PG %s %c%d %d %d\n", little_endian ? "LM" : "ML", is_signed ? '-' : '+', depth,
                width, height);
  std::string out = head;
  // 1, 2 or 4 bytes a sample: depth 12 takes 2; bits above that are dropped.
  const int bytes = depth <= 8 ? 1 : depth <= 16 ? 2 : 4;
  for (uint32_t v : samples) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = little_endian ? 8 * i : 8 * (bytes - 1 - i);
      Put8(out, v >> shift);
    }
  }
  return out;
}

// `kind` is the digit after P. The bitmap kinds 1 and 4 write no maxval and treat a pixel as
// black, written as 1, when its r is 0.
std::string MakePnm(const RgbaImage& image, int kind, int maxval) {
  char head[96];
  const bool bitmap = kind == 1 || kind == 4;
  if (bitmap) std::snprintf(head, sizeof head, "P%d\n# test\n%d %d\n", kind, image.width, image.height);
  else std::snprintf(head, sizeof head, "P%d\n# test\n%d %d\n%d\n", kind, image.width, image.height, maxval);
  std::string out = head;
  // Rounded to the nearest: 128 with maxval 15 gives (1920 + 127) / 255 = 8.
  auto scaled = [&](uint8_t v) { return static_cast<uint32_t>((v * maxval + 127) / 255); };
  for (int y = 0; y < image.height; ++y) {
    std::string bits((image.width + 7) / 8, '\0');
    for (int x = 0; x < image.width; ++x) {
      const Rgba& c = image.at(x, y);
      const bool black = c.r == 0;
      const uint32_t ch[3] = {scaled(c.r), scaled(c.g), scaled(c.b)};
      switch (kind) {
        case 1: out += black ? "1 " : "0 "; break;
        // Kinds 2 and 5 are gray and take r only.
        case 2: out += std::to_string(ch[0]) + " "; break;
        case 3: out += std::to_string(ch[0]) + " " + std::to_string(ch[1]) + " " + std::to_string(ch[2]) + "\n"; break;
        case 4: if (black) bits[x / 8] = static_cast<char>(bits[x / 8] | (0x80 >> (x % 8))); break;
        default:
          for (int i = 0; i < (kind == 5 ? 1 : 3); ++i) {
            // Above 255 each sample takes two big-endian bytes.
            if (maxval > 255) Put16be(out, ch[i]);
            else Put8(out, ch[i]);
          }
      }
    }
    // P4 adds its packed bits per row; P1 and P2 end each row with a newline, P3 each pixel.
    if (kind == 4) out += bits;
    if (kind <= 2) out += "\n";
  }
  return out;
}

std::string MakeRas(const RgbaImage& image, int depth, bool rle, const std::vector<Rgba>& palette) {
  const int w = image.width, h = image.height;
  // Rows are padded to 16 bits: 3 pixels at 24 bits are 9 bytes, padded to 10.
  const size_t row = ((static_cast<size_t>(w) * depth + 15) / 16) * 2;
  std::string raw;
  for (int y = 0; y < h; ++y) {
    std::string r(row, '\0');
    for (int x = 0; x < w; ++x) {
      const Rgba& c = image.at(x, y);
      // 8 bits hold a palette index, 24 bits b, g, r, and 32 bits a zero byte then b, g, r.
      if (depth == 8) r[x] = static_cast<char>(IndexOf(palette, c));
      else if (depth == 24) r[x * 3] = c.b, r[x * 3 + 1] = c.g, r[x * 3 + 2] = c.r;
      else r[x * 4] = 0, r[x * 4 + 1] = c.b, r[x * 4 + 2] = c.g, r[x * 4 + 3] = c.r;
    }
    raw += r;
  }
  std::string data;
  if (!rle) {
    data = raw;
  } else {
    for (size_t i = 0; i < raw.size();) {
      size_t n = 1;
      while (i + n < raw.size() && n < 256 && raw[i + n] == raw[i]) ++n;
      const auto v = static_cast<uint8_t>(raw[i]);
      // Runs of 3 to 256 become 0x80, n - 1, value, and any 0x80 byte is escaped the same way, a
      // lone one as 0x80 0; shorter runs of other values go out as they are.
      if (n >= 3 || v == 0x80) {
        if (n == 1) {
          Put8(data, 0x80);
          Put8(data, 0);
        } else {
          Put8(data, 0x80);
          Put8(data, n - 1);
          Put8(data, v);
        }
      } else {
        for (size_t k = 0; k < n; ++k) Put8(data, v);
      }
      i += n;
    }
  }
  // Eight big-endian header words: the fixed first word, width, height, depth, data length, type
  // (2 for run-length, else 1), map type and map length.
  std::string out;
  Put32be(out, 0x59A66A95);
  Put32be(out, static_cast<uint32_t>(w));
  Put32be(out, static_cast<uint32_t>(h));
  Put32be(out, static_cast<uint32_t>(depth));
  Put32be(out, static_cast<uint32_t>(data.size()));
  Put32be(out, rle ? 2 : 1);
  Put32be(out, depth == 8 ? 1 : 0);
  Put32be(out, depth == 8 ? static_cast<uint32_t>(palette.size() * 3) : 0);
  // The map stores all reds, then all greens, then all blues.
  if (depth == 8) {
    for (const Rgba& c : palette) Put8(out, c.r);
    for (const Rgba& c : palette) Put8(out, c.g);
    for (const Rgba& c : palette) Put8(out, c.b);
  }
  return out + data;
}

// `frames` must not be empty: its first frame sets the MNG size.
std::string MakeMng(const std::vector<RgbaImage>& frames, int delay) {
  std::string out = "\x8AMNG\r\n\x1A\n";
  std::string mhdr;
  Put32be(mhdr, static_cast<uint32_t>(frames[0].width));
  Put32be(mhdr, static_cast<uint32_t>(frames[0].height));
  Put32be(mhdr, 100);  // ticks per second
  Put32be(mhdr, 0);
  Put32be(mhdr, 0);
  Put32be(mhdr, 0);
  Put32be(mhdr, 0);
  out += PngChunk("MHDR", mhdr);
  std::string fram;
  Put8(fram, 1);  // framing mode 1: every image is a frame
  Put8(fram, 0);  // no name
  Put8(fram, 2);  // change the interframe delay for all later frames
  Put8(fram, 0);
  Put8(fram, 0);
  Put8(fram, 0);
  // In ticks of 100 per second: 50 is half a second.
  Put32be(fram, static_cast<uint32_t>(delay));
  out += PngChunk("FRAM", fram);
  // Each frame is a whole PNG without its 8-byte signature, so its IHDR to IEND chunks follow in
  // the MNG stream.
  for (const RgbaImage& f : frames) out += MakePng(f).substr(8);
  out += PngChunk("MEND", "");
  return out;
}

std::string MakeJng(const RgbaImage& image) {
  std::string out = "\x8BJNG\r\n\x1A\n";
  std::string jhdr;
  Put32be(jhdr, static_cast<uint32_t>(image.width));
  Put32be(jhdr, static_cast<uint32_t>(image.height));
  Put8(jhdr, 10);  // colour
  Put8(jhdr, 8);
  Put8(jhdr, 8);
  Put8(jhdr, 0);
  Put8(jhdr, 0);
  Put8(jhdr, 0);
  Put8(jhdr, 0);
  Put8(jhdr, 0);
  out += PngChunk("JHDR", jhdr);
  // The whole JPEG at quality 100 goes into a single JDAT chunk.
  out += PngChunk("JDAT", MakeJpeg(image, 100));
  out += PngChunk("IEND", "");
  return out;
}

std::string MakeWmf(int width, int height, int x, int y, int w, int h, Rgba color) {
  std::string records;
  uint32_t max_record = 0;
  // Each record is its size in 16-bit words (3 for the 4-byte size and 2-byte function, plus one
  // per parameter), the function and the parameters; max_record keeps the largest for the header.
  auto record = [&](uint16_t function, std::vector<uint16_t> params) {
    const uint32_t words = 3 + static_cast<uint32_t>(params.size());
    max_record = std::max(max_record, words);
    Put32le(records, words);
    Put16le(records, function);
    for (uint16_t p : params) Put16le(records, p);
  };
  auto brush = [&](Rgba c) {
    // r and g share one word and b fills the next: colour (1, 2, 3) gives 0x0201 and 0x0003.
    record(0x02FC, {0, static_cast<uint16_t>(c.r | (c.g << 8)), c.b, 0});  // BS_SOLID, COLORREF, hatch
  };
  record(0x020B, {0, 0});  // window origin
  record(0x020C, {static_cast<uint16_t>(height), static_cast<uint16_t>(width)});
  record(0x02FA, {5, 0, 0, 0, 0});  // null pen
  record(0x012D, {0});
  brush(Rgba{255, 255, 255, 255});
  record(0x012D, {1});
  record(0x041B, {static_cast<uint16_t>(height), static_cast<uint16_t>(width), 0, 0});
  brush(color);
  record(0x012D, {2});
  record(0x041B, {static_cast<uint16_t>(y + h), static_cast<uint16_t>(x + w), static_cast<uint16_t>(y),
                  static_cast<uint16_t>(x)});
  record(0x0000, {});
  std::string placeable;
  Put32le(placeable, 0x9AC6CDD7);
  Put16le(placeable, 0);
  Put16le(placeable, 0);
  Put16le(placeable, 0);
  Put16le(placeable, static_cast<uint32_t>(width));
  Put16le(placeable, static_cast<uint32_t>(height));
  Put16le(placeable, 72);
  Put32le(placeable, 0);
  uint16_t sum = 0;
  // The checksum is the XOR of the ten little-endian words before it, the 20 bytes written so far.
  for (int i = 0; i < 10; ++i) {
    sum ^= static_cast<uint16_t>(static_cast<uint8_t>(placeable[i * 2]) | (static_cast<uint8_t>(placeable[i * 2 + 1]) << 8));
  }
  Put16le(placeable, sum);
  std::string header;
  Put16le(header, 1);
  Put16le(header, 9);
  Put16le(header, 0x0300);
  // The size in words counts the 18-byte header and the records but not the placeable part;
  // records are whole words, so the division is exact.
  Put32le(header, static_cast<uint32_t>((18 + records.size()) / 2));
  Put16le(header, 3);
  Put32le(header, max_record);
  Put16le(header, 0);
  return placeable + header + records;
}

RgbaImage ReadPng(const std::string& bytes, int* color_type) {
  // Byte 25 is IHDR's colour type when IHDR comes first: 8 signature, 4 length, 4 type, 8 for
  // width and height, 1 for depth.
  if (color_type && bytes.size() > 25) *color_type = static_cast<uint8_t>(bytes[25]);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  // The simplified API converts any PNG to 8-bit RGBA; a failure returns an empty image.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out(static_cast<int>(image.width), static_cast<int>(image.height));
  // Row stride 0 lets libpng use width × 4, matching the packed pixels.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  return out;
}

RgbaImage ReadJpeg(const std::string& bytes) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  RgbaImage out;
  // The header gives the size first; a decode failure leaves an empty image, and the handle is
  // destroyed either way.
  if (tjDecompressHeader3(tj, data, bytes.size(), &w, &h, &sub, &cs) == 0) {
    out = RgbaImage(w, h);
    if (tjDecompress2(tj, data, bytes.size(), reinterpret_cast<unsigned char*>(out.pixels.data()), w, w * 4, h,
                      TJPF_RGBA, 0) != 0) {
      out = RgbaImage();
    }
  }
  tjDestroy(tj);
  return out;
}

namespace {
struct GifIn {
  const std::string* bytes;
  size_t pos;
};
int GifReadString(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<GifIn*>(gif->UserData);
  // Reads at most what remains: 10 bytes at pos 8 with n 5 give 2.
  const size_t take = std::min<size_t>(static_cast<size_t>(n), in->bytes->size() - in->pos);
  std::memcpy(out, in->bytes->data() + in->pos, take);
  in->pos += take;
  return static_cast<int>(take);
}
}  // namespace

// Only the first frame is drawn, onto a canvas of the logical screen size that starts fully
// transparent black; the frame's own map wins over the global one.
RgbaImage ReadGif(const std::string& bytes, int* colors) {
  GifIn in{&bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&in, GifReadString, &error);
  if (!gif) return {};
  RgbaImage out;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& img = gif->SavedImages[0];
    const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    // Without a control block for frame 0 the transparent colour stays unset, so every drawn pixel
    // gets alpha 255.
    DGifSavedExtensionToGCB(gif, 0, &gcb);
    if (colors) *colors = map ? map->ColorCount : 0;
    out = RgbaImage(gif->SWidth, gif->SHeight, Rgba{0, 0, 0, 0});
    for (int y = 0; y < img.ImageDesc.Height; ++y) {
      for (int x = 0; x < img.ImageDesc.Width; ++x) {
        const int index = img.RasterBits[static_cast<size_t>(y) * img.ImageDesc.Width + x];
        const int cx = img.ImageDesc.Left + x, cy = img.ImageDesc.Top + y;
        // Pixels off the canvas, or with no map or an index beyond it, stay transparent.
        if (cx >= out.width || cy >= out.height || !map || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        out.at(cx, cy) = Rgba{c.Red, c.Green, c.Blue, static_cast<uint8_t>(index == gcb.TransparentColor ? 0 : 255)};
      }
    }
  }
  DGifCloseFile(gif, &error);
  return out;
}

RgbaImage ReadBmp(const std::string& bytes, int* bpp_out) {
  auto u16 = [&](size_t o) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[o]) | (static_cast<uint8_t>(bytes[o + 1]) << 8)); };
  auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
  // Only an uncompressed file with a 40-byte header is read; anything else gives an empty image.
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || u32(14) != 40 || u32(30) != 0) return {};
  const int w = static_cast<int>(u32(18)), h = static_cast<int>(u32(22)), bpp = static_cast<int>(u16(28));
  if (bpp_out) *bpp_out = bpp;
  const uint32_t offset = u32(10);
  const size_t pitch = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  // The pixel rows must fit in the file.
  if (offset + pitch * h > bytes.size()) return {};
  RgbaImage out(w, h);
  for (int y = 0; y < h; ++y) {
    // File rows run bottom-up, so image row y sits at file row h - 1 - y.
    const size_t row = offset + pitch * (h - 1 - y);
    for (int x = 0; x < w; ++x) {
      size_t p;
      if (bpp <= 8) {
        // Indices are taken from the high bits first: at 4 bits x=3 reads the low nibble of byte 1
        // (shift 8 - 4 - 4 = 0).
        const auto byte = static_cast<uint8_t>(bytes[row + static_cast<size_t>(x) * bpp / 8]);
        const int shift = 8 - bpp - (x * bpp) % 8;
        // The palette is read right after the 40-byte header at 54, 4 bytes an entry in b, g, r
        // order.
        p = 54 + 4 * static_cast<size_t>((byte >> shift) & ((1 << bpp) - 1));
      } else {
        p = row + static_cast<size_t>(x) * (bpp / 8);
      }
      // Bytes are stored b, g, r; alpha is always 255.
      out.at(x, y) = Rgba{static_cast<uint8_t>(bytes[p + 2]), static_cast<uint8_t>(bytes[p + 1]),
                          static_cast<uint8_t>(bytes[p]), 255};
    }
  }
  return out;
}

}  // namespace tess_test
