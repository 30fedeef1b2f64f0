// The engine's hooks: the download limits, the host that may see the login, and the task
// registry's certificate reader.
#include <string>

#include "support/hook_reset.h"
#include "webengine/download_limits.h"
#include "webengine/task_registry.h"
#include "webengine/webjob_service.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] {
  const DownloadLimits limits = GetDownloadLimits();
  const std::string host = JobCredentialHost();
  return [limits, host] {
    SetDownloadLimits(limits);
    SetJobCredentialHost(host);
    qorBinder::SetCertificateReader(nullptr);
  };
});

}  // namespace
