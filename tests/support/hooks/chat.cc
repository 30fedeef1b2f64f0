// The chat's hook: the poster of the frame's window messages.
#include "chat/im_agent.h"
#include "support/hook_reset.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] { return [] { SetChatWindowPoster(nullptr); }; });

}  // namespace
