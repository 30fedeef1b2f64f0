#pragma once
// Mouse effects of the viewer (drag, bulge, pinch, water) and the water transition.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/canvas.h"

namespace tess {

struct ImageView;

struct WaterTransitionState {
  uint32_t background_colour = 0;
};

struct MouseEffectState {};

// Ends any running mouse effect of the view (the deformed pixels stay in its 32-bit buffer).
void MouseEffect_End(ImageView& view);
// Turns the deformed pixels into the picture (when anything changed) and ends the effect.
bool ImageView_ApplyMouseEffect(ImageView& view);

}  // namespace tess
