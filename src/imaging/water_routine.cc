/*
 * Simulates ripples on two integer height maps of width × height. Step reads one map and writes
 * the other, Drop adds depth to the map being written, and the caller flips page_ between steps.
 * Render draws a source picture displaced and shaded by the slopes of map 0. Border pixels are
 * never written or drawn, which keeps every neighbour read inside the maps.
 */
#include "imaging/water_routine.h"

#include <algorithm>

#include "imaging/canvas.h"

namespace tess {

CWaterRoutine::CWaterRoutine(int width, int height) : width_(width), height_(height) {
  // If either allocation fails, both maps are emptied and both sizes set to 0, so Step, Drop and
  // Render then loop over nothing.
  if (!AllocatePixels(maps_[0], width, height) || !AllocatePixels(maps_[1], width, height)) {
    maps_[0] = {};
    maps_[1] = {};
    width_ = height_ = 0;
  }
}

void CWaterRoutine::Step() {
  // Page 1 reads map 0 and writes map 1; page 0 does the reverse.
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
      // Half the eight-neighbour sum minus the value two steps old still in out, then damped. For
      // example, neighbours of 40 and out at 20 give 80 - 20 = 60, and 60 - (60 >> 5) = 59.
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
      // Only points strictly inside the circle are raised, so radius 1 touches (x, y) alone.
      if (px < 1 || px > width_ - 2 || i * i + j * j >= radius * radius) continue;
      b[static_cast<size_t>(py) * width_ + px] += depth;
    }
  }
}

void CWaterRoutine::Render(const uint32_t* source, uint32_t* out) const {
  const int32_t* h = maps_[0].data();
  const int64_t w = width_;
  const uint64_t total = static_cast<uint64_t>(w) * height_;
  for (int y = 1; y < height_ - 1; ++y) {
    const int32_t* row = h + y * w;
    const int32_t* below = row + w;
    const int64_t base = y * w;
    for (int x = 1; x < width_ - 1; ++x) {
      const int32_t dx = row[x] - row[x + 1];
      const int32_t dy = row[x] - below[x];
      // Displaced by one eighth of each slope, with the shift rounding toward minus infinity. For
      // example, dx = 16 and dy = -8 read two pixels on and one row lower in index.
      const int64_t from = base + x + (dx >> 3) + w * (dy >> 3);
      if (static_cast<uint64_t>(from - 1) >= total - 1) continue;  // outside 0 < from < total
      const uint32_t s = source[from];
      if (dx == 0) {
        out[base + x] = s;
        continue;
      }
      // Positive dx darkens and negative dx lightens each channel by |dx|, clamped to 0 to 255;
      // the alpha byte is kept.
      const int b = std::clamp(static_cast<int>(s & 0xFF) - dx, 0, 255);
      const int g = std::clamp(static_cast<int>((s >> 8) & 0xFF) - dx, 0, 255);
      const int r = std::clamp(static_cast<int>((s >> 16) & 0xFF) - dx, 0, 255);
      out[base + x] = (s & 0xFF000000u) | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
                      static_cast<uint32_t>(b);
    }
  }
}

}  // namespace tess
