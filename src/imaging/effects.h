#pragma once
// Mouse tools of the viewer that deform the shown picture: three driven by a mesh warper (push
// pixels along, magnify, shrink) and ripples from a height-map simulation; plus the slideshow's
// ripple transition.
//
// The buffers hold W x H premultiplied 32-bit pixels (canvas.h's convention) with the bottom
// row first, as the view's cache gives them. Callers pass points of the shown picture counted
// from its top-left corner; they are turned into bottom-up rows (H - y) here, and a point that
// falls off the picture does nothing.
//
// Threads: the view's thread (the viewer's user-interface thread). Only the snap centre's hook
// is shared, and it is set once at start-up.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/canvas.h"
#include "imaging/image_warper.h"
#include "imaging/water_routine.h"

namespace tess {

struct ImageView;

class CWarpperLibraryImpl : public ImageWarper::Warper {
 public:
  using Warper::Warper;
};

class CWaterLibraryImpl {
 public:
  CWaterLibraryImpl(int width, int height, const uint32_t* pixels)
      : routine(width, height), output(pixels, pixels + static_cast<size_t>(width) * height) {}
  CWaterRoutine routine;
  std::vector<uint32_t> output;
  bool active = false;
};

// What a running mouse effect keeps (per view): the picture's size, its 32-bit pixels, the
// effect object and whether anything has been drawn since it began.
struct MouseEffectState {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // bottom-up rows, W x H
  int mode = 0;
  bool changed = false;
  bool had_alpha = false;  // the picture had an alpha plane before the effect
  std::unique_ptr<CWarpperLibraryImpl> warper;
  std::unique_ptr<CWaterLibraryImpl> water;
};

// The water transition's state (per view).
struct WaterTransitionState {
  uint32_t background_colour = 0;
  uint32_t key_colour = 0x010000;
  std::unique_ptr<CWaterRoutine> routine;
  std::vector<uint32_t> source, output;  // bottom-up rows of the picture
  std::unique_ptr<Canvas> held;           // the real cached surface while the canvas stands in
  bool holding = false;                   // a canvas stands in (held may be empty)
  int index = 0;
};

// The snap centre's notice of the running effect. The view keeps the effect itself; the hook
// only hears of it (begin with the mode, end with mode 0). Set once before any view runs.
enum class MouseEffectPhase { kBegin, kEnd };
using MouseEffectHook = void (*)(MouseEffectPhase phase, int mode);
void ModuleHook_SetMouseEffect(MouseEffectHook hook);

// Modes 1 drag, 2 bulge, 3 pinch, 4 water; 0 ends any effect. False when the picture cannot
// take the tool (none, several frames, or a zoomed 32-bit size of 2^25 bytes or more).
bool ImageView_SetMouseEffect(ImageView& view, int mode);
// Press at (x, y) of the shown picture, scrolled by (scroll_x, scroll_y).
bool ImageView_MouseEffectDown(ImageView& view, int scroll_x, int scroll_y, int x, int y);
// Moves and release during drag, bulge and pinch; moves during water. True when redrawn.
bool MouseEffect_WarpDrag(ImageView& view, int x, int y);
bool MouseEffect_WarpRelease(ImageView& view, int x, int y);
bool MouseEffect_WaterTrail(ImageView& view, int x, int y);
// The tool's timer: bulge and pinch grow at the press point, water ripples.
bool ImageView_MouseEffectTick(ImageView& view);
// Turns the deformed pixels into the picture (when anything changed) and ends the effect.
bool ImageView_ApplyMouseEffect(ImageView& view);
// Ends any running mouse effect of the view; the deformed pixels stay on screen.
void MouseEffect_End(ImageView& view);

// The water transition (effect 17): index 0 plans 101 steps of 30 ms, others nothing.
int WaterTransition_Plan(ImageView& view, int index, int& delay);
bool WaterTransition_Step(ImageView& view, int n);
// Ends a water transition: the real cached surface goes back and the buffers are freed.
void WaterTransition_Release(ImageView& view);

}  // namespace tess
