// The catalogue's hooks: the filter, progress and cancel flag of the catalogue work of the
// thread that runs the tests.
#include "catalogue/catalogue_file.h"
#include "support/hook_reset.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] {
  const VFileFilter filter = VFile_Filter();
  return [filter] {
    VFile_SetFilter(filter);
    VFile_SetProgress(nullptr, 0, nullptr);
    VFile_SetCancel(false);
  };
});

}  // namespace
