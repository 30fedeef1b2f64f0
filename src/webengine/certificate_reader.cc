#include "webengine/certificate_reader.h"

#include "webengine/site_certificate.h"

namespace {

class UiReader : public CertificateReader {
 public:
  SiteDescription* Create() override {
    auto* site = new SiteDescription;
    SiteDescription_Init(site, kDialogEntrySlots);
    return site;
  }
  bool Load(SiteDescription* site, const char* name, qorMessager* messenger) override {
    return LoadCertificateForUI(site, name, messenger);
  }
  void Destroy(SiteDescription* site) override { delete site; }
};

}  // namespace

CertificateReader* UiCertificateReader() {
  static UiReader reader;
  return &reader;
}

void InstallCertificateReader() { qorBinder::SetCertificateReader(UiCertificateReader()); }
