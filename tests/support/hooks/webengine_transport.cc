// The transport's hooks: the network mode with its request delay, and the jobs' cut flag.
#include "support/hook_reset.h"
#include "webengine/transport/transport.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] {
  const std::uint32_t mode = GetNetMode();
  const unsigned char cut = JobCutFlag.load();
  return [mode, cut] {
    SetNetMode(mode, 0);
    JobCutFlag = cut;
  };
});

}  // namespace
