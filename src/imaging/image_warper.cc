/*
 * The drag, bulge and pinch tools are carried out here. Begin picks a region around the press
 * point (clipped to the picture), chooses the canvas kind and sizes the output to the region. Each
 * Move grows the region if the pointer left it, starts again from a regular mesh, warps the mesh
 * points, interpolates a source coordinate for every region pixel and renders by nearest pixel.
 * Finish renders bilinearly and copies the output into the warper's own pixel copy. Move and
 * Finish do nothing until Begin has made a canvas.
 */
#include "imaging/image_warper.h"

#include <algorithm>
#include <cmath>

namespace tess {
namespace ImageWarper {

namespace {

float Distance(Point a, Point b) {
  const float dx = static_cast<float>(a.x - b.x), dy = static_cast<float>(a.y - b.y);
  return std::sqrt(dx * dx + dy * dy);
}

// Rounds up for positive operands: CeilDiv(25, 10) is 3.
int CeilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

void WarperCanvas::Setup(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // A 25-pixel width with step 10 gives three columns with mesh x at left, left+10, left+20 and
  // left+25; ResetMesh pins the last line to the region edge, so the final cell covers the 5-pixel
  // remainder.
  columns_ = CeilDiv(width_, step_);
  rows_ = CeilDiv(height_, step_);
  mesh_.assign(static_cast<size_t>(columns_ + 1) * (rows_ + 1), {});
  ResetMesh();
  // Two floats per region pixel, the source x and y, filled by ComputeMap.
  map_.assign(static_cast<size_t>(width_) * height_ * 2, 0.f);
}

void WarperCanvas::ResetMesh() {
  for (int j = 0; j <= rows_; ++j)
    for (int i = 0; i <= columns_; ++i)
      MeshAt(i, j) = {i == columns_ ? left_ + width_ : left_ + i * step_,
                      j == rows_ ? top_ + height_ : top_ + j * step_};
}

bool WarperCanvas::Contains(int x, int y) const {
  return x >= left_ && x < left_ + width_ && y >= top_ && y < top_ + height_;
}

// Each step is step_radius_, which Begin sets to half the region width. With r 20, left 50 and x
// 15, left moves to 30 and then 10; it stops there because 10 is less than r. Width also grows by
// 40. The right and bottom edges widen until they reach the point or come within r of the picture
// size.
bool WarperCanvas::Extend(int x, int y) {
  const int r = step_radius_;
  if (r <= 0) return false;
  int l = left_, t = top_, w = width_, h = height_;
  while (l >= r && l > x) {
    l -= r;
    w += r;
  }
  if (l + w < x) {
    while (l + w < image_w_ - r) {
      w = std::min(w + r, image_w_);
      if (l + w >= x) break;
    }
  }
  while (t >= r && t > y) {
    t -= r;
    h += r;
  }
  if (t + h < y) {
    while (t + h < image_h_ - r) {
      h = std::min(h + r, image_h_);
      if (t + h >= y) break;
    }
  }
  // False makes Move reset the mesh in place instead of rebuilding it.
  if (l == left_ && t == top_ && w == width_ && h == height_) return false;
  Setup(l, t, w, h);
  return true;
}

// Negative when p lies outside the region.
float WarperCanvas::EdgeDistance(Point p) const {
  return static_cast<float>(std::min(std::min(p.y - top_, top_ + height_ - p.y),
                                     std::min(left_ + width_ - p.x, p.x - left_)));
}

// Cell origins and sizes come from mesh row 0 and column 0. No warp moves them, because those
// points lie at least the warp radius from its centre, so they keep the regular grid positions.
void WarperCanvas::ComputeMap() {
  for (int j = 0; j < rows_; ++j) {
    const int oy = MeshAt(0, j).y - top_;
    const int ch = MeshAt(0, j + 1).y - MeshAt(0, j).y;
    for (int i = 0; i < columns_; ++i) {
      const int ox = MeshAt(i, 0).x - left_;
      const int cw = MeshAt(i + 1, 0).x - MeshAt(i, 0).x;
      if (cw <= 0 || ch <= 0) continue;
      const Point p00 = MeshAt(i, j), p10 = MeshAt(i + 1, j);
      const Point p01 = MeshAt(i, j + 1), p11 = MeshAt(i + 1, j + 1);
      for (int o = 0; o < ch && oy + o < height_; ++o) {
        const float fo = static_cast<float>(o) / static_cast<float>(ch);
        for (int a = 0; a < cw && ox + a < width_; ++a) {
          const float fa = static_cast<float>(a) / static_cast<float>(cw);
          const float tx = p00.x + (p10.x - p00.x) * fa, ty = p00.y + (p10.y - p00.y) * fa;
          const float bx = p01.x + (p11.x - p01.x) * fa, by = p01.y + (p11.y - p01.y) * fa;
          float* m = &map_[(static_cast<size_t>(oy + o) * width_ + ox + a) * 2];
          m[0] = tx + (bx - tx) * fo;
          m[1] = ty + (by - ty) * fo;
        }
      }
    }
  }
}

// Only points closer to start than its edge distance r move. Row 0 and column 0 are skipped.
void TranslateCanvas::Warp(Point start, Point current) {
  const float dx = static_cast<float>(current.x - start.x), dy = static_cast<float>(current.y - start.y);
  const float r = EdgeDistance(start);
  if (r <= 0) return;  // the drag began on the region's edge: nothing to push
  for (int j = 1; j <= rows_; ++j)
    for (int i = 1; i <= columns_; ++i) {
      Point& p = MeshAt(i, j);
      // k runs from -1 at the press point to 0 at distance r. With a drag of dx = 30, a point at
      // r/2 gets k = -0.5 and moves 15 pixels against the drag, so it samples source content from
      // 15 pixels back. The picture there appears to follow the pointer.
      const float k = Distance(p, start) / r - 1;
      if (k < 0) {
        p.x += static_cast<int>(k * dx);
        p.y += static_cast<int>(k * dy);
      }
    }
}

void GrowCanvas::Warp(Point, Point current) {
  // The exponent starts at 0, where pow gives 1 and nothing moves. It rises by 0.05 per call, so
  // the effect strengthens over about twenty moves.
  if (exponent_ < 1) exponent_ += 0.05f;
  const float r = EdgeDistance(current);
  if (r <= 0) return;  // the point is outside the region: the mesh stays regular
  for (int j = 0; j <= rows_; ++j)
    for (int i = 0; i <= columns_; ++i) {
      Point& p = MeshAt(i, j);
      const float b = Distance(p, current) / r;
      if (b >= 1) continue;
      const float dx = static_cast<float>(p.x - current.x), dy = static_cast<float>(p.y - current.y);
      // Bulge: with r 40 and a point 10 pixels out, b is 0.25; at exponent 0.5, f is 0.5 and the
      // point samples 5 pixels out, which magnifies. Pinch divides instead, sampling farther out.
      // The 0.01 floor keeps the divisor away from zero.
      if (grow_) {
        const float f = std::pow(b, exponent_);
        p = {current.x + static_cast<int>(dx * f), current.y + static_cast<int>(dy * f)};
      } else if (b > 0.01f) {
        const float f = std::pow(b, exponent_);
        p = {current.x + static_cast<int>(dx / f), current.y + static_cast<int>(dy / f)};
      }
    }
}

uint32_t SampleBilinear(const uint32_t* pixels, int width, int height, float fx, float fy) {
  const int x0 = std::clamp(static_cast<int>(std::floor(fx)), 0, width - 1);
  const int x1 = std::clamp(x0 + 1, 0, width - 1);
  const int y0 = std::clamp(static_cast<int>(std::floor(fy)), 0, height - 1);
  const int y1 = std::clamp(y0 + 1, 0, height - 1);
  // With fx 99.4 in a 100-wide picture, x0 and x1 are both 99 and fx becomes 99. Both weights are
  // then 0, and the next lines give full weight to that edge pixel.
  if (fx < x0 || fx > x1) fx = static_cast<float>(x0 + x1) / 2;
  if (fy < y0 || fy > y1) fy = static_cast<float>(y0 + y1) / 2;
  float wx1 = fx - x0, wx0 = x1 - fx, wy1 = fy - y0, wy0 = y1 - fy;
  if (wx0 == 0 && wx1 == 0) wx1 = 1;
  if (wy0 == 0 && wy1 == 0) wy1 = 1;
  const uint32_t s00 = pixels[static_cast<size_t>(y0) * width + x0];
  const uint32_t s10 = pixels[static_cast<size_t>(y0) * width + x1];
  const uint32_t s01 = pixels[static_cast<size_t>(y1) * width + x0];
  const uint32_t s11 = pixels[static_cast<size_t>(y1) * width + x1];
  uint32_t out = 0;
  // All four bytes of the pixel, alpha included, are blended the same way.
  for (int shift = 0; shift < 32; shift += 8) {
    auto c = [shift](uint32_t p) { return static_cast<float>((p >> shift) & 0xFF); };
    const float v = wy0 * (wx0 * c(s00) + wx1 * c(s10)) + wy1 * (wx0 * c(s01) + wx1 * c(s11));
    // Rounded: the weights' float sum falls just short of 1, and truncating would turn an
    // opaque 255 into 254 (giving an opaque picture an alpha plane once the effect is applied).
    out |= static_cast<uint32_t>(std::clamp(v + 0.5f, 0.f, 255.f)) << shift;
  }
  return out;
}

// The pixels are copied, so Finish writes only to this copy.
Warper::Warper(int width, int height, const uint32_t* pixels)
    : width_(width), height_(height), source_(pixels, pixels + static_cast<size_t>(width) * height) {}

void Warper::Begin(int x, int y, int radius, int kind) {
  // A square of four times the radius around the press point. It is clipped, so with x 30 and
  // radius 40 it starts at column 0 and is not centred.
  const int left = std::max(x - 2 * radius, 0), top = std::max(y - 2 * radius, 0);
  const int w = std::min(4 * radius, width_ - left), h = std::min(4 * radius, height_ - top);
  start_ = {x, y};
  if (kind == 0)
    canvas_ = std::make_unique<TranslateCanvas>(width_, height_);
  else
    canvas_ = std::make_unique<GrowCanvas>(width_, height_, kind == 1);
  canvas_->Setup(left, top, w, h);
  canvas_->SetStepRadius(w / 2);
  FollowRegion();
}

// The output is reallocated, and zeroed, only when the region size changed.
void Warper::FollowRegion() {
  out_left_ = canvas_->left();
  out_top_ = canvas_->top();
  if (out_w_ != canvas_->width() || out_h_ != canvas_->height()) {
    out_w_ = canvas_->width();
    out_h_ = canvas_->height();
    out_.assign(static_cast<size_t>(out_w_) * out_h_, 0);
  }
}

void Warper::Move(int x, int y) {
  if (!canvas_) return;
  bool changed = false;
  if (!canvas_->Contains(x, y)) changed = canvas_->Extend(x, y);
  // Every Move starts from a regular mesh, rebuilt either here or by Setup inside Extend. Warps
  // are therefore measured from start_ and never accumulate.
  if (!changed) canvas_->ResetMesh();
  canvas_->Warp(start_, {x, y});
  canvas_->ComputeMap();
  // The output must take the new region size before Render indexes it by region width.
  if (changed) FollowRegion();
  Render(false);
}

void Warper::Finish() {
  if (!canvas_) return;
  Render(true);
  // Region rows go back into the source at the region offset, so a later Begin samples the
  // committed result.
  for (int y = 0; y < out_h_; ++y)
    std::copy_n(out_.data() + static_cast<size_t>(y) * out_w_, out_w_,
                source_.data() + static_cast<size_t>(out_top_ + y) * width_ + out_left_);
  active_ = false;
}

void Warper::Render(bool bilinear) {
  for (int y = 0; y < out_h_; ++y)
    for (int x = 0; x < out_w_; ++x) {
      const float* m = canvas_->MapAt(x, y);
      uint32_t& out = out_[static_cast<size_t>(y) * out_w_ + x];
      if (bilinear) {
        out = SampleBilinear(source_.data(), width_, height_, m[0], m[1]);
      } else {
        // Truncation picks the source pixel, clamped to the picture.
        const int sx = std::clamp(static_cast<int>(m[0]), 0, width_ - 1);
        const int sy = std::clamp(static_cast<int>(m[1]), 0, height_ - 1);
        out = source_[static_cast<size_t>(sy) * width_ + sx];
      }
    }
}

}  // namespace ImageWarper
}  // namespace tess
