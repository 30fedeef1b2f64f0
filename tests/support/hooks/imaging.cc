// Imaging's hooks: the picture reader (which a test program may install before main) and the
// mouse-effect notice.
#include "imaging/effects.h"
#include "imaging/picture_reader.h"
#include "support/hook_reset.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] {
  const tess::PictureReader reader = tess::SetPictureReader(nullptr);
  tess::SetPictureReader(reader);
  return [reader] {
    tess::SetPictureReader(reader);
    tess::ModuleHook_SetMouseEffect(nullptr);
  };
});

}  // namespace
