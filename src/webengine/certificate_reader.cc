/*
 * Supplies the task registry with a certificate reader built on LoadCertificateForUI, and the
 * messenger such reads report to. The reader is one stateless static object, and
 * InstallCertificateReader hands it to qorBinder.
 */
#include "webengine/certificate_reader.h"

#include "netenginer/net_log.h"
#include "webengine/engine_codes.h"
#include "webengine/site_certificate.h"
#include "webengine/task_registry.h"

namespace {

class UiReader : public CertificateReader {
 public:
  SiteDescription* Create() override {
    auto* site = new SiteDescription;
    // Descriptions hold kDialogEntrySlots entries.
    SiteDescription_Init(site, kDialogEntrySlots);
    return site;
  }
  bool Load(SiteDescription* site, const char* name, qorMessager* messenger) override {
    return LoadCertificateForUI(site, name, messenger);
  }
  // Frees what Create allocated, so the two must be paired.
  void Destroy(SiteDescription* site) override { delete site; }
};

}  // namespace

int qorMessagerUI::handlemessage(uint32_t code, MsgParam p1, MsgParam) {
  if (code != _NET_EXCEPTION) return 0;
  // failed_ is never cleared, so one messenger records any failure over its lifetime.
  failed_ = true;
  IPrinter* sink = qorNetPrinter::instance()->sink();
  if (NetLog_IsEnabled() && sink && p1) sink->print(reinterpret_cast<const char*>(p1));
  return 0;
}

int qorMessagerUI::sendmessage(uint32_t code, MsgParam p1, MsgParam p2) {
  // Sent and posted messages are both handled at once on the calling thread.
  return handlemessage(code, p1, p2);
}

int qorMessagerUI::postmessage(uint32_t code, MsgParam p1, MsgParam p2) {
  return handlemessage(code, p1, p2);
}

CertificateReader* UiCertificateReader() {
  // Built on first use and shared by every caller.
  static UiReader reader;
  return &reader;
}

void InstallCertificateReader() { qorBinder::SetCertificateReader(UiCertificateReader()); }
