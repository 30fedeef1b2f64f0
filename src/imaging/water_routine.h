#pragma once
// The water ripple simulation: two height maps, drops, damping and shaded rendering over
// 32-bit bottom-up pixel rows.
//
// Threads: owned by the one thread of the view that runs the effect.
#include <cstdint>
#include <memory>
#include <vector>

namespace tess {

// Two height maps of signed values; a step spreads and damps the waves.
class CWaterRoutine {
 public:
  // Maps of width x height; both sizes 0 (empty()) when they are beyond the picture size limit
  // or memory runs out.
  CWaterRoutine(int width, int height);
  virtual ~CWaterRoutine() = default;
  bool empty() const { return width_ == 0; }

  // One step: reads the map of the current page, updates the other. The caller flips the page.
  void Step();
  void FlipPage() { page_ ^= 1; }
  // Adds `depth` inside a circle of `radius` around (x, y) in the map the next step updates,
  // keeping one pixel off the border.
  void Drop(int radius, int x, int y, int depth);
  // Shaded rendering: each pixel off the border takes the source pixel displaced by the slope
  // of the first map, darkened or lightened by it.
  void Render(const uint32_t* source, uint32_t* out) const;

  int width() const { return width_; }
  int height() const { return height_; }
  int page() const { return page_; }
  std::vector<int32_t>& map(int i) { return maps_[i]; }

 private:
  int width_, height_;
  int page_ = 0;
  int damping_ = 5;
  std::vector<int32_t> maps_[2];
};

}  // namespace tess
