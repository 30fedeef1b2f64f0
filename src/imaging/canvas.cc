/*
 * Draws into a canvas of 32-bit pixels: filled and framed rectangles, one-pixel ellipse outlines,
 * and copies from other canvases or pixel blocks. Each target rectangle is first clipped to the
 * canvas. The scaled, colour-keyed and blended copies share Stretch, which picks one source pixel
 * per destination pixel and hands each pair to a per-pixel operation. StretchPixels copies whole
 * rows when no scaling is needed, and BitBlt also clips against its source first.
 */
#include "imaging/canvas.h"

#include <algorithm>

namespace tess {

namespace {

constexpr uint32_t kRgbMask = 0x00FFFFFF;

Rect Clip(const Rect& r, int width, int height) {
  return {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width),
          std::min(r.bottom, height)};
}

}  // namespace

Canvas::Canvas(int width, int height) {
  // The size is stored only after the pixels were allocated.
  if (!AllocatePixels(pixels_, width, height)) return;
  width_ = width;
  height_ = height;
}

void Canvas::FillRect(const Rect& rect, uint32_t colour) {
  Rect c = Clip(rect, width_, height_);
  // The colour's top byte is cleared before filling.
  for (int y = c.top; y < c.bottom; ++y) std::fill(Row(y) + c.left, Row(y) + c.right, colour & kRgbMask);
}

void Canvas::FrameRect(const Rect& rect, uint32_t colour) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  // Draws four one-pixel strips; each corner is painted twice.
  FillRect({rect.left, rect.top, rect.right, rect.top + 1}, colour);
  FillRect({rect.left, rect.bottom - 1, rect.right, rect.bottom}, colour);
  FillRect({rect.left, rect.top, rect.left + 1, rect.bottom}, colour);
  FillRect({rect.right - 1, rect.top, rect.right, rect.bottom}, colour);
}

void Canvas::Ellipse(const Rect& box, uint32_t pen_colour) {
  if (box.width() <= 0 || box.height() <= 0) return;
  const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  const double rx = box.width() / 2.0, ry = box.height() / 2.0;
  auto inside = [&](int x, int y) {
    // Points outside the box count as outside, so any inside pixel on the box edge belongs to the
    // outline.
    if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) return false;
    // Tests the pixel's centre against the ellipse scaled to a unit circle. For a box 4 wide
    // starting at 0, pixel 0 gives u = (0.5 - 2) / 2 = -0.75.
    double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
    return u * u + v * v <= 1.0;
  };
  // The outline is every inside pixel with a 4-neighbour outside: a closed curve one pixel wide.
  for (int y = std::max(box.top, 0); y < std::min(box.bottom, height_); ++y) {
    for (int x = std::max(box.left, 0); x < std::min(box.right, width_); ++x) {
      if (!inside(x, y)) continue;
      if (!inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1))
        SetPixel(x, y, pen_colour & kRgbMask);
    }
  }
}

template <typename Op>
bool Canvas::Stretch(int dx, int dy, int dw, int dh, const PixelBlock& src, int sx, int sy, int sw,
                     int sh, Op op) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || !src.rows) return false;
  // The check is written as sx > width - sw so that sx + sw is never formed; the source rectangle
  // must lie wholly inside the source.
  if (sx < 0 || sy < 0 || sx > src.width - sw || sy > src.height - sh) return false;
  Rect c = Clip({dx, dy, dx + dw, dy + dh}, width_, height_);
  // A destination that is clipped away entirely still counts as success.
  if (c.left >= c.right || c.top >= c.bottom) return true;
  // Source column of every visible destination column, computed once per call.
  std::vector<int> cols(c.right - c.left);
  for (int x = c.left; x < c.right; ++x) {
    cols[x - c.left] = sx + NearestSource(x - dx, sw, dw);
  }
  for (int y = c.top; y < c.bottom; ++y) {
    int row = sy + NearestSource(y - dy, sh, dh);
    // A bottom-up block stores its last row first, so the row index is flipped.
    int mem_row = src.bottom_up ? src.height - 1 - row : row;
    const uint32_t* s = src.rows + static_cast<size_t>(mem_row) * src.stride;
    uint32_t* d = Row(y);
    for (int x = c.left; x < c.right; ++x) op(d[x], s[cols[x - c.left]]);
  }
  return true;
}

bool Canvas::StretchPixels(int dx, int dy, int dw, int dh, const PixelBlock& src, int sx, int sy,
                           int sw, int sh) {
  // Equal sizes mean no scaling, so each source row and column is the destination's shifted by sy
  // - dy and sx - dx.
  if (dw == sw && dh == sh && src.rows) {
    // 1:1 copy: whole row spans.
    if (dw <= 0 || dh <= 0 || sx < 0 || sy < 0 || sx > src.width - sw || sy > src.height - sh)
      return false;
    Rect c = Clip({dx, dy, dx + dw, dy + dh}, width_, height_);
    for (int y = c.top; y < c.bottom; ++y) {
      const int row = sy + y - dy;
      const int mem_row = src.bottom_up ? src.height - 1 - row : row;
      const uint32_t* s = src.rows + static_cast<size_t>(mem_row) * src.stride + sx + (c.left - dx);
      // Whole 32-bit values are copied, top byte included.
      std::copy(s, s + (c.right - c.left), Row(y) + c.left);
    }
    return true;
  }
  return Stretch(dx, dy, dw, dh, src, sx, sy, sw, sh, [](uint32_t& d, uint32_t s) { d = s; });
}

bool Canvas::StretchBlt(int dx, int dy, int dw, int dh, const Canvas& src, int sx, int sy, int sw,
                        int sh) {
  return StretchPixels(dx, dy, dw, dh, src.Block(), sx, sy, sw, sh);
}

bool Canvas::BitBlt(int dx, int dy, int w, int h, const Canvas& src, int sx, int sy) {
  // BitBlt clips against the source as well: rows and columns beyond it are simply not copied.
  if (w <= 0 || h <= 0 || src.empty()) return false;
  // Example: sx = -3 with w = 10 moves dx right by 3, leaves w = 7, and starts at source column 0.
  if (sx < 0) { dx -= sx; w += sx; sx = 0; }
  if (sy < 0) { dy -= sy; h += sy; sy = 0; }
  w = std::min(w, src.width() - sx);
  h = std::min(h, src.height() - sy);
  if (w <= 0 || h <= 0) return true;
  return StretchPixels(dx, dy, w, h, src.Block(), sx, sy, w, h);
}

bool Canvas::TransparentBlt(int dx, int dy, int dw, int dh, const Canvas& src, int sx, int sy,
                            int sw, int sh, uint32_t key) {
  key &= kRgbMask;
  return Stretch(dx, dy, dw, dh, src.Block(), sx, sy, sw, sh, [key](uint32_t& d, uint32_t s) {
    // Only the low 24 bits are compared with the key; a source pixel that matches leaves the
    // destination pixel unchanged.
    if ((s & kRgbMask) != key) d = s;
  });
}

bool Canvas::AlphaBlend(int dx, int dy, int dw, int dh, const Canvas& src, int sx, int sy, int sw,
                        int sh) {
  return Stretch(dx, dy, dw, dh, src.Block(), sx, sy, sw, sh, [](uint32_t& d, uint32_t s) {
    uint32_t a = s >> 24;
    if (a == 255) { d = s; return; }
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
      // Each of the four bytes, alpha included, is the source value plus the destination scaled by
      // 255 - a, rounded and capped at 255. Example: a = 128, sc = 100 and dc = 200 give 100 +
      // (25400 + 127) / 255 = 200.
      uint32_t v = sc + (dc * (255 - a) + 127) / 255;
      out |= std::min<uint32_t>(v, 255) << shift;
    }
    d = out;
  });
}

}  // namespace tess
