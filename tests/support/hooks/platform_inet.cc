// The HTTP layer's hook: the bundle that TLS peers are verified against.
#include <string>

#include "platform/inet/http_share.h"
#include "support/hook_reset.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] {
  const std::string bundle = HttpCaBundle();
  return [bundle] {
    if (HttpCaBundle() != bundle) HttpSetCaBundle(bundle);
  };
});

}  // namespace
