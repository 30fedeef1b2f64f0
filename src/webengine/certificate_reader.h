#pragma once
// The task registry's certificate reader over LoadCertificateForUI: dialog descriptions of 64
// entries read from the module folder. Application start-up installs it once.
//
// Threads: the user-interface thread, as the registry.
#include "webengine/task_registry.h"

// The reader that reads certificates with LoadCertificateForUI.
CertificateReader* UiCertificateReader();
// Installs UiCertificateReader in the task registry.
void InstallCertificateReader();
