#pragma once
// The mesh warper behind the drag, bulge and pinch tools: a region of the picture with a mesh
// every 10 pixels; warps move mesh points, the pixel map follows bilinearly, and pixels are
// fetched by nearest pixel while moving and bilinearly on release. Coordinates are internal:
// y counts from the bottom row.
//
// Threads: owned by the one thread of the view that runs the effect.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/canvas.h"

namespace tess {

namespace ImageWarper {

struct Point {
  int x = 0, y = 0;
};

// The mesh and pixel map over one region of the picture; the warp operation moves mesh points.
class WarperCanvas {
 public:
  WarperCanvas(int image_width, int image_height) : image_w_(image_width), image_h_(image_height) {}
  virtual ~WarperCanvas() = default;
  virtual void Warp(Point start, Point current) = 0;

  void Setup(int left, int top, int width, int height);
  void ResetMesh();
  // Grows the region toward a point outside it; true when it changed (mesh and map rebuilt).
  bool Extend(int x, int y);
  void ComputeMap();
  bool Contains(int x, int y) const;
  void SetStepRadius(int r) { step_radius_ = r; }
  int step_radius() const { return step_radius_; }

  int left() const { return left_; }
  int top() const { return top_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  Point& MeshAt(int i, int j) { return mesh_[static_cast<size_t>(j) * (columns_ + 1) + i]; }
  // Source coordinate of region pixel (x, y).
  const float* MapAt(int x, int y) const { return &map_[(static_cast<size_t>(y) * width_ + x) * 2]; }

 protected:
  // The distance from `p` to the region's nearest edge.
  float EdgeDistance(Point p) const;

  std::vector<Point> mesh_;
  std::vector<float> map_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  int columns_ = 0, rows_ = 0;
  int step_ = 10;
  int step_radius_ = 0;
  int image_w_, image_h_;
};

class TranslateCanvas : public WarperCanvas {
 public:
  using WarperCanvas::WarperCanvas;
  void Warp(Point start, Point current) override;
};

class GrowCanvas : public WarperCanvas {
 public:
  GrowCanvas(int image_width, int image_height, bool grow)
      : WarperCanvas(image_width, image_height), grow_(grow) {}
  void Warp(Point start, Point current) override;
  float exponent() const { return exponent_; }

 private:
  float exponent_ = 0;
  bool grow_;
};

// The warper over its own copy of the picture's pixels.
class Warper {
 public:
  Warper(int width, int height, const uint32_t* pixels);
  virtual ~Warper() = default;

  // kind 0 drag, 1 bulge, 2 pinch; (x, y) internal coordinates.
  void Begin(int x, int y, int radius, int kind);
  // Updates the region toward (x, y), warps and renders it by nearest pixel.
  void Move(int x, int y);
  // Renders the region again bilinearly and commits it to the warper's source.
  void Finish();
  bool active() const { return active_; }
  void set_active(bool a) { active_ = a; }

  WarperCanvas* canvas() { return canvas_.get(); }
  const std::vector<uint32_t>& output() const { return out_; }
  int out_left() const { return out_left_; }
  int out_top() const { return out_top_; }
  int out_width() const { return out_w_; }
  int out_height() const { return out_h_; }
  const std::vector<uint32_t>& source() const { return source_; }

 private:
  void Render(bool bilinear);
  void FollowRegion();

  int width_, height_;
  std::vector<uint32_t> source_;
  std::unique_ptr<WarperCanvas> canvas_;
  Point start_;
  std::vector<uint32_t> out_;
  int out_w_ = 0, out_h_ = 0, out_left_ = 0, out_top_ = 0;
  bool active_ = false;
};

// Bilinear sample of channel values at (fx, fy) with the clamping rules of the release render,
// each channel rounded to the nearest value.
uint32_t SampleBilinear(const uint32_t* pixels, int width, int height, float fx, float fy);

}  // namespace ImageWarper

}  // namespace tess
