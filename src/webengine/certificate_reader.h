#pragma once
// How the task registry reads certificates for the dialogs: the reader interface, the messenger
// a reader reports to, and the reader over LoadCertificateForUI (dialog descriptions of 64
// entries read from the module folder), which application start-up installs once.
//
// Threads: the user-interface thread, as the registry.
#include <cstdint>

#include "netenginer/types.h"
#include "webengine/site_description.h"

// How the registry reads a certificate's site description for the dialogs; the certificate
// code provides it at start-up.
class CertificateReader {
 public:
  virtual ~CertificateReader() = default;
  // A fresh, empty description for the dialogs.
  virtual SiteDescription* Create() = 0;
  // Reads the certificate file `name` of the module folder into `site`; false when it cannot be
  // opened or parsed. Failures are also reported to `messenger` as _NET_EXCEPTION.
  virtual bool Load(SiteDescription* site, const char* name, qorMessager* messenger) = 0;
  virtual void Destroy(SiteDescription* site) = 0;
};

// The messenger the certificate reader reports to: it remembers a _NET_EXCEPTION and, while
// engine logging is on, prints its text through the log printer's sink. Other codes are ignored.
class qorMessagerUI : public qorMessager {
 public:
  int handlemessage(uint32_t code, MsgParam p1, MsgParam p2) override;
  int sendmessage(uint32_t code, MsgParam p1, MsgParam p2) override;
  int postmessage(uint32_t code, MsgParam p1, MsgParam p2) override;
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

// The reader that reads certificates with LoadCertificateForUI.
CertificateReader* UiCertificateReader();
// Installs UiCertificateReader in the task registry.
void InstallCertificateReader();
