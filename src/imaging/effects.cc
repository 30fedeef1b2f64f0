#include "imaging/effects.h"

#include "imaging/image_view.h"

namespace tess {

void MouseEffect_End(ImageView& view) { view.effect.reset(); }

bool ImageView_ApplyMouseEffect(ImageView& view) {
  MouseEffect_End(view);
  view.mouse_effect = 0;
  return false;
}

}  // namespace tess
