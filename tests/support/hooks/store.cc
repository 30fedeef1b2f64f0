// The store's hook: the pool workers' call after taking a task.
#include "store/priority_pool_executor.h"
#include "support/hook_reset.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] { return [] { SetPoolTakeHookForTesting(nullptr); }; });

}  // namespace
