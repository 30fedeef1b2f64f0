// A site module for the certificate tests that lacks its last operation.
#include "tessaryn_plugin.h"

namespace {
void Init(const char*) {}
const TessSiteOps kOps = {Init, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr};
}  // namespace

extern "C" __attribute__((visibility("default"))) const TessSiteOps* tess_site_ops(int) {
  return &kOps;
}
