#pragma once
// A 32-bit pixel surface with the drawing rules of the desktop's GDI, so that pictures, thumbnails,
// transitions and effects come out pixel for pixel as they did there.
//
// Colour convention (the one used throughout imaging/):
// - a pixel is a uint32_t 0xAARRGGBB, which lies in memory as the bytes blue, green, red, alpha;
// - a colour value (brush, pen, text, background, colour key) is 0x00RRGGBB: the lowest byte is
//   blue, the middle byte green, the high byte red. A colour value with alpha 0 is therefore the
//   pixel that FillRect writes, and the viewer's key colour 0x010000 is red 1.
// Rows are stored top-down; sources given as raw blocks say whether they are bottom-up.
//
// Owned and used by one thread at a time (the thread of the view that draws into it).
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "platform/image/picture.h"

namespace tess {

// Sizes `pixels` for width x height values under the picture size limit (at the value's own
// width in bits), zero-filled. False, with `pixels` left empty, when the size is beyond the limit
// or memory runs out: every surface and pixel buffer of the drawing goes through here.
template <typename T>
bool AllocatePixels(std::vector<T>& pixels, int width, int height) {
  pixels.clear();
  if (width < 1 || height < 1 ||
      PictureSizeError(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 8 * sizeof(T)))
    return false;
  try {
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), T{});
  } catch (const std::bad_alloc&) {
    pixels = {};
    return false;
  }
  return true;
}

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// Rows of 32-bit pixels that a canvas reads: width x height, `stride` pixels apart, the first row
// at `rows`; with bottom_up the first row in memory is the picture's bottom row.
struct PixelBlock {
  const uint32_t* rows = nullptr;
  int width = 0, height = 0, stride = 0;
  bool bottom_up = false;
  uint32_t At(int x, int y_from_top) const {
    int row = bottom_up ? height - 1 - y_from_top : y_from_top;
    return rows[static_cast<size_t>(row) * stride + x];
  }
};

class Canvas {
 public:
  Canvas() = default;
  // A surface of width x height pixels, all 0 (transparent black). Sizes below 1, sizes beyond
  // the picture size limit and a failed allocation give an empty canvas; nothing is thrown.
  Canvas(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return pixels_.empty(); }
  uint32_t* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
  const uint32_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * width_; }
  uint32_t* data() { return pixels_.data(); }
  const uint32_t* data() const { return pixels_.data(); }
  uint32_t Pixel(int x, int y) const { return Row(y)[x]; }
  void SetPixel(int x, int y, uint32_t pixel) { Row(y)[x] = pixel; }
  PixelBlock Block() const { return {pixels_.data(), width_, height_, width_, false}; }

  // FillRect with a solid brush: the colour with alpha 0, clipped to the surface.
  void FillRect(const Rect& rect, uint32_t colour);
  // FrameRect: a one-pixel border just inside the rectangle.
  void FrameRect(const Rect& rect, uint32_t colour);
  // Ellipse drawn with a one-pixel pen and the null brush inside the bounding box (right and
  // bottom exclusive): only the outline is set.
  void Ellipse(const Rect& box, uint32_t pen_colour);

  // StretchDIBits / StretchBlt with the COLORONCOLOR mode, SRCCOPY: the source rectangle is
  // mapped onto (dx, dy, dw, dh) by nearest pixel (destination pixel i takes source pixel
  // floor((i + 1/2) x S / D)); all four bytes are copied; the destination is clipped. Negative or
  // zero sizes, and a source rectangle outside the source, draw nothing and return false.
  bool StretchPixels(int dx, int dy, int dw, int dh, const PixelBlock& src, int sx, int sy, int sw,
                     int sh);
  bool StretchBlt(int dx, int dy, int dw, int dh, const Canvas& src, int sx, int sy, int sw,
                  int sh);
  bool BitBlt(int dx, int dy, int w, int h, const Canvas& src, int sx, int sy);
  // TransparentBlt: as StretchBlt, except that source pixels whose colour (alpha ignored) equals
  // `key` (a colour value) are skipped.
  bool TransparentBlt(int dx, int dy, int dw, int dh, const Canvas& src, int sx, int sy, int sw,
                      int sh, uint32_t key);
  // AlphaBlend with source-over, constant alpha 255 and per-pixel alpha: the source holds
  // premultiplied pixels, each destination byte becomes src + dst x (255 - src alpha) / 255
  // (rounded). Stretching is nearest pixel as above.
  bool AlphaBlend(int dx, int dy, int dw, int dh, const Canvas& src, int sx, int sy, int sw,
                  int sh);

  // DrawText of one line (UTF-8) centred both ways in `rect` with a transparent background;
  // '&' is literal; a line wider than the rectangle is cut and ends in "...". `cell_height` is
  // the font's cell height in pixels (ascent + descent); bold selects the heavy face. Glyph
  // coverage blends the colour over what is there. Returns the drawn line's width, or -1 when no
  // font could be loaded.
  int DrawText(std::string_view text, const Rect& rect, uint32_t colour, int cell_height, bool bold);

 private:
  template <typename Op>
  bool Stretch(int dx, int dy, int dw, int dh, const PixelBlock& src, int sx, int sy, int sw,
               int sh, Op op);

  int width_ = 0, height_ = 0;
  std::vector<uint32_t> pixels_;
};

// Width in pixels of `text` in the font DrawText uses (-1 without a font).
int MeasureText(std::string_view text, int cell_height, bool bold);

}  // namespace tess
