#include "imaging/water_routine.h"

#include <algorithm>

namespace tess {

CWaterRoutine::CWaterRoutine(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  const size_t n = static_cast<size_t>(width_) * height_;
  maps_[0].assign(n, 0);
  maps_[1].assign(n, 0);
}

void CWaterRoutine::Step() {
  const std::vector<int32_t>& a = page_ == 1 ? maps_[0] : maps_[1];
  std::vector<int32_t>& b = page_ == 1 ? maps_[1] : maps_[0];
  const int w = width_;
  for (int y = 1; y < height_ - 1; ++y) {
    const int32_t* up = a.data() + static_cast<size_t>(y - 1) * w;
    const int32_t* mid = up + w;
    const int32_t* down = mid + w;
    int32_t* out = b.data() + static_cast<size_t>(y) * w;
    for (int x = 1; x < w - 1; ++x) {
      const int32_t sum = up[x - 1] + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] +
                          down[x] + down[x + 1];
      const int32_t c = (sum >> 2) - out[x];
      out[x] = c - (c >> damping_);
    }
  }
}

void CWaterRoutine::Drop(int radius, int x, int y, int depth) {
  std::vector<int32_t>& b = page_ == 1 ? maps_[1] : maps_[0];
  for (int j = -radius + 1; j < radius; ++j) {
    const int py = y + j;
    if (py < 1 || py > height_ - 2) continue;
    for (int i = -radius + 1; i < radius; ++i) {
      const int px = x + i;
      if (px < 1 || px > width_ - 2 || i * i + j * j >= radius * radius) continue;
      b[static_cast<size_t>(py) * width_ + px] += depth;
    }
  }
}

void CWaterRoutine::Render(const uint32_t* source, uint32_t* out) const {
  const std::vector<int32_t>& h = maps_[0];
  const int w = width_;
  const int64_t total = static_cast<int64_t>(w) * height_;
  for (int y = 1; y < height_ - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const int64_t i = static_cast<int64_t>(y) * w + x;
      const int32_t dx = h[i] - h[i + 1];
      const int32_t dy = h[i] - h[i + w];
      const int64_t from = i + (dx >> 3) + static_cast<int64_t>(w) * (dy >> 3);
      if (from <= 0 || from >= total) continue;
      const uint32_t s = source[from];
      uint32_t px = s & 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const int c = static_cast<int>((s >> shift) & 0xFF) - dx;
        px |= static_cast<uint32_t>(std::clamp(c, 0, 255)) << shift;
      }
      out[i] = px;
    }
  }
}

}  // namespace tess
