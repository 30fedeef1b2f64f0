#pragma once
// Certificates: the UTF-16 XML description of one web site in the module folder, and the site
// module (a plug-in beside it with the same base name and ".so") that knows how to search it.
// The add-task dialogs read the description (site_description.h); the search loop loads it
// again with its module.
//
// Threads: the dialogs' reads on the user-interface thread; a qorCert belongs to the search
// loop, which loads, calls and unloads its module on one thread at a time.
#include <cstdint>
#include <memory>
#include <string>

#include "dorovor/xmlparser.h"
#include "netenginer/types.h"
#include "tessaryn_plugin.h"

#include "platform/os/plugin_library.h"
#include "webengine/site_description.h"

inline constexpr int kDialogEntrySlots = 64;
inline constexpr int kEngineEntrySlots = 128;
inline constexpr int kCertificateTextUnits = 311;
inline constexpr int kCertificateFileUnits = 153600;
// Entry names and addresses become narrow texts of at most this many bytes with their NUL.
inline constexpr int kEntryNarrowBytes = 312;

// A certificate's filter-type text as a number: 0 pictures, 1 music, 2 films, -1 any other.
int CertificateFilterType(const XmlSpan& text);

// Reads the Request part, then the Certificate part, of a certificate document. 0, or the
// scanner's code for the first element that is missing (the description is then incomplete).
int ReadSiteDescription(SiteDescription* description, const XmlSpan& document);

// A certificate file name is a plain name in the module folder: no separator, no "..".
bool IsPlainCertificateName(const char* name);

// A task label ("[...]"), which selects no entry of a certificate.
bool IsTaskLabel(const std::string& entry);

// Reads a certificate file as UTF-16LE, at most kCertificateFileUnits units.
bool ReadCertificateFile(const std::string& path, std::u16string* text);

// Reads the certificate `name` of the module folder into a 64-entry description for the
// dialogs. A file that cannot be opened sends the messenger _NET_EXCEPTION with its text.
bool LoadCertificateForUI(SiteDescription* description, const char* name, qorMessager* messenger);

// The engine's loaded certificate with its bound site module.
class qorCert {
 public:
  virtual ~qorCert();
  // Loads the certificate at `path` (a module-folder path such as "module/w-Site.xml"), its
  // module, and selects the entry named `entry` (then replaced by the entry's address) or a
  // "[label]" entry with site index 0. True when a module is bound.
  virtual bool load(const char* path, std::string* entry, int* site_index);
  virtual void unload();

  // The bound operations, null while no module is bound.
  const TessSiteOps* ops() const { return ops_; }

 private:
  friend bool LoadSiteCertificate(qorCert* cert, const std::string& path, std::string* entry,
                                  int* site_index);
  std::unique_ptr<PluginLibrary> module_;
  const TessSiteOps* ops_ = nullptr;
};

// Steps of qorCert::load once the path is resolved: read, load the module, select, bind.
bool LoadSiteCertificate(qorCert* cert, const std::string& path, std::string* entry,
                         int* site_index);
