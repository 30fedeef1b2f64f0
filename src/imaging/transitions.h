#pragma once
// Slideshow transitions and the frame animation of multi-frame pictures, played on an ImageView.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/canvas.h"

namespace tess {

struct ImageView;

struct TransitionState {
  uint32_t background_colour = 0;
};

}  // namespace tess
