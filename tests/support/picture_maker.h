#pragma once
// Small picture files made at test time, with known pixels: PNG, JPEG, GIF, TIFF, JPEG 2000
// and JBIG through those formats' own libraries; BMP, ICO, TGA, PCX, WBMP, PGX, PNM, RAS, MNG,
// JNG and WMF written byte by byte here. None of them goes through the program's own encoders,
// so a decoder test never checks our code against itself.
//
// Pictures are described top-down (row 0 is the top row), as RGBA.
#include <cstdint>
#include <string>
#include <vector>

namespace tess_test {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;  // top-down, width x height

  RgbaImage() = default;
  RgbaImage(int w, int h, Rgba fill = {}) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
  Rgba& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  const Rgba& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A picture whose pixels all differ from their neighbours (opaque).
RgbaImage PatternImage(int width, int height, int seed = 0);
// Opaque noise of a fixed sequence per seed: it compresses to little, so its PNG stays large
// (a 160x120 one weighs above 50 KB).
RgbaImage NoiseImage(int width, int height, uint32_t seed);
// A picture of only the colours of `palette`, pixel (x, y) taking entry (x + 2y + seed) % size.
RgbaImage PaletteImage(int width, int height, const std::vector<Rgba>& palette, int seed = 0);
// Grey pixels (r = g = b) from a pattern.
RgbaImage GrayImage(int width, int height);

// --- through the libraries ---------------------------------------------------------------
// `gray` writes the red channel as grey (with alpha: grey-alpha).
std::string MakePng(const RgbaImage& image, bool alpha = false, bool interlaced = false, bool gray = false);
// An 8-bit palette PNG; `transparent` >= 0 marks that palette entry fully transparent (tRNS);
// otherwise palette entries whose alpha is below 255 give a tRNS that ends at the last entry
// below 255, as palette quantisers write it (the entries past it are opaque).
std::string MakePalettePng(const RgbaImage& image, const std::vector<Rgba>& palette, int transparent = -1);
std::string MakeJpeg(const RgbaImage& image, int quality = 100, bool gray = false);
std::string MakeCmykJpeg(const RgbaImage& image);  // inverted (Adobe) CMYK
// A valid progressive grey JPEG of 635 scans (every coefficient refined bit by bit), more
// than the 500 that decoders limited in scans accept.
std::string MakeManyScanJpeg(int width, int height);

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> indices;  // top-down, width x height
  int delay = 0;                 // hundredths of a second
  int disposal = 0;              // 0..3
  int transparent = -1;
  bool interlaced = false;
  bool control = true;  // false: no graphic control block before the frame
};
// A GIF89a with one global palette (2..256 entries).
std::string MakeGif(int width, int height, const std::vector<Rgba>& palette, const std::vector<GifFrame>& frames);

// Pages of a TIFF (RGB, or RGBA when `alpha`, the alpha unassociated), each compressed with
// `compression` (a libtiff COMPRESSION_* value; 1 = none, 5 = LZW, 8 = deflate), tagged with
// `orientation` (the pixels are stored as given). `cmyk` stores inverted CMYK with K = 0.
// Rows go in strips of `rows_per_strip`; a `tile` above 0 writes square tiles of that side
// (a multiple of 16) instead.
std::string MakeTiff(const std::vector<RgbaImage>& pages, bool alpha = false, int compression = 5, int orientation = 1,
                     bool cmyk = false, int rows_per_strip = 4, int tile = 0);
// Lossless JPEG 2000, as a JP2 file or a bare code stream; `gray` writes one component.
std::string MakeJpeg2000(const RgbaImage& image, bool code_stream, bool gray = false);
// A one-plane JBIG of a bitmap: `black` is top-down, width x height, nonzero = black.
std::string MakeJbig(int width, int height, const std::vector<uint8_t>& black);

// --- by hand --------------------------------------------------------------------------------
// BMP at `bpp` 1, 4 or 8 (the picture must use only `palette`), 16 (5-5-5), 24 or 32
// (BITFIELDS with an alpha mask when `alpha`). `rle` compresses 4/8-bit pictures. `top_down`
// writes a negative height.
std::string MakeBmp(const RgbaImage& image, int bpp, const std::vector<Rgba>& palette = {}, bool rle = false,
                    bool top_down = false, bool alpha = false);
// An RLE BMP (`bits` 4 or 8, grey palette) of width x height around a hand-written `stream`.
std::string MakeRleBmp(int width, int height, int bits, const std::string& stream);
// Little-endian fields for files written by hand.
std::string Le16(int v);
std::string Le32(uint32_t v);
// An icon holding one 32-bit image with alpha, or a 24-bit image with an AND mask (pixels
// whose alpha is 0 are masked), or one embedded PNG.
enum class IcoKind { kAlpha32, kMask24, kPng };
std::string MakeIco(const RgbaImage& image, IcoKind kind);
// TGA: true colour at 24 or 32 bits (32 with 8 alpha bits), raw or RLE, bottom-up or top-down.
std::string MakeTga(const RgbaImage& image, int bpp, bool rle, bool top_down);
// A colour-mapped 8-bit TGA, raw, bottom-up: the map holds `map` as entries first..first +
// map.size() - 1 at 24 bits, and `indices` (top-down) index the map by entry number.
std::string MakeMappedTga(int width, int height, const std::vector<uint8_t>& indices, const std::vector<Rgba>& map,
                          int first);
// PCX: 24-bit (3 planes) or 8-bit with the trailing palette, RLE.
std::string MakePcx(const RgbaImage& image, bool palette8, const std::vector<Rgba>& palette = {});
// WBMP type 0: `white` top-down, nonzero = white.
std::string MakeWbmp(int width, int height, const std::vector<uint8_t>& white);
// PGX of grey samples (top-down) at `depth` bits, big-endian unless `little_endian`.
std::string MakePgx(int width, int height, const std::vector<uint32_t>& samples, int depth, bool little_endian,
                    bool is_signed = false);
// PNM kind 1..6 (P1..P6); `maxval` for grey and colour kinds; a comment after the magic.
std::string MakePnm(const RgbaImage& image, int kind, int maxval = 255);
// Sun raster at 8 (the picture must use only `palette`), 24 or 32 bits, raw or RLE.
std::string MakeRas(const RgbaImage& image, int depth, bool rle, const std::vector<Rgba>& palette = {});
// MNG of frames (each embedded as a PNG) at `delay` hundredths of a second per frame.
std::string MakeMng(const std::vector<RgbaImage>& frames, int delay);
// JNG around a JPEG of the picture.
std::string MakeJng(const RgbaImage& image);
// A placeable WMF of `width` x `height` points with a white background and one filled
// rectangle of `color` at (x, y, w, h).
std::string MakeWmf(int width, int height, int x, int y, int w, int h, Rgba color);

// --- reading back through the libraries, to check what the program's encoders wrote -------
// Each returns an empty image (width 0) when the library refuses the bytes. `kind` receives
// the file's own colour kind where asked: PNG colour type, GIF colour count, BMP bit depth.
RgbaImage ReadPng(const std::string& bytes, int* color_type = nullptr);
RgbaImage ReadJpeg(const std::string& bytes);
// The first image of a GIF on its screen; pixels of the transparent index get alpha 0.
RgbaImage ReadGif(const std::string& bytes, int* colors = nullptr);
// Uncompressed BMP of 1/4/8/24/32 bits, by hand.
RgbaImage ReadBmp(const std::string& bytes, int* bpp = nullptr);

}  // namespace tess_test
