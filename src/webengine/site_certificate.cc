/*
 * Reads a certificate, a UTF-16 XML document, into a SiteDescription and binds the site module
 * found beside it. Path walks chains of first-of-their-name child elements, and ReadRequest and
 * ReadCertificatePart use it to fill the description field by field, stopping at the first missing
 * element. LoadCertificateForUI serves the dialogs. LoadSiteCertificate serves the engine: it
 * reads the description, opens the module, selects the requested entry and checks every operation
 * slot before it commits. A qorCert owns its module and the operation table taken from it, and
 * unload drops both.
 */
#include "webengine/site_certificate.h"

#include <cstring>

#include "netenginer/net_log.h"
#include "netenginer/wide_text.h"
#include "platform/os/plugin_library.h"
#include "webengine/engine_codes.h"
#include "webengine/engine_paths.h"
#include "webengine/utf16_file.h"

namespace {

constexpr char kCannotOpen[] = "无法打开【注册证书】文件! 请确认具有读硬盘权限\n";

// The element `name` among the children of `parent` (the parent's whole element span).
int Child(const XmlSpan& parent, const char16_t* name, int n, XmlSpan* outer, XmlSpan* inner) {
  // n picks the nth child of that name (0 is the first), so ReadEntries can step through repeated
  // Item elements. The result is 0 or the scanner's code.
  return Xml_FindElement(parent, name, nullptr, nullptr, n, outer, inner, 1);
}

// Follows a path of first-of-their-name elements from `from`.
int Path(XmlSpan from, std::initializer_list<const char16_t*> names, XmlSpan* outer,
         XmlSpan* inner) {
  // Each name is searched inside the previous element's whole span. On success, outer and inner
  // hold the last element's spans. An empty list returns 0 and leaves both untouched.
  for (const char16_t* name : names) {
    if (int rc = Child(from, name, 0, outer, inner); rc != 0) return rc;
    from = *outer;
  }
  return 0;
}

std::u16string Text(const XmlSpan& span) {
  // Text longer than kCertificateTextUnits is clipped, so a 400-unit value yields its first 311
  // units. A span with a null pointer yields an empty string.
  int n = span.len < kCertificateTextUnits ? span.len : kCertificateTextUnits;
  return span.p ? std::u16string(span.p, static_cast<size_t>(n)) : std::u16string();
}

std::u16string Attribute(const XmlSpan& element, const char16_t* name) {
  XmlSpan value;
  return Xml_GetAttribute(element, name, &value) == 0 ? Text(value) : std::u16string();
}

int16_t NumberAttribute(const XmlSpan& element, const char16_t* name) {
  XmlSpan value;
  // A missing attribute reads as 0, like the default site index.
  return Xml_GetAttribute(element, name, &value) == 0 ? static_cast<int16_t>(WideToLong(value))
                                                      : 0;
}

int ReadRequest(SiteDescription* d, const XmlSpan& cert) {
  XmlSpan outer, inner;
  // Both lookups start again from the Cert element, and only the first Item under WebEntry
  // supplies the site's name and address.
  if (int rc = Path(cert, {u"Request", u"Data", u"FilterType"}, &outer, &inner)) return rc;
  d->filter_type = CertificateFilterType(inner);
  if (int rc = Path(cert, {u"Request", u"Data", u"WebEntry", u"Item"}, &outer, &inner)) return rc;
  d->site_name = Attribute(outer, u"Name");
  d->site_url = Attribute(outer, u"URL");
  return 0;
}

int ReadEntries(SiteDescription* d, const XmlSpan& direction) {
  XmlSpan outer, inner;
  // At most `slots` items are read: 64 for the dialogs, 128 for the engine. A missing item after
  // the first ends the list. A missing first item is an error, so a WebDirection without any Item
  // fails the whole read. Entries are appended, so the caller must start from an emptied
  // description.
  for (int n = 0; n < d->slots; ++n) {
    int rc = Child(direction, u"Item", n, &outer, &inner);
    if (rc == kXmlNotFound && n > 0) break;
    if (rc != 0) return rc;
    d->entries.push_back(
        {Attribute(outer, u"Name"), Attribute(outer, u"URL"), NumberAttribute(outer, u"Version")});
  }
  return 0;
}

int ReadCertificatePart(SiteDescription* d, const XmlSpan& cert) {
  XmlSpan data, outer, inner;
  if (int rc = Path(cert, {u"Certificate", u"Data"}, &data, &inner)) return rc;
  if (int rc = Child(data, u"FilterType", 0, &outer, &inner)) return rc;
  d->second_filter_type = CertificateFilterType(inner);
  if (int rc = Child(data, u"Warning", 0, &outer, &inner)) return rc;
  d->warning_level = NumberAttribute(outer, u"Level");
  d->warning_text = Attribute(outer, u"Description");
  if (int rc = Child(data, u"LoginRequire", 0, &outer, &inner)) return rc;
  // Only the exact inner text "YES" counts. "yes" or " YES" gives 0.
  d->login_required = Text(inner) == u"YES" ? 1 : 0;
  if (int rc = Child(data, u"WebDirection", 0, &outer, &inner)) return rc;
  return ReadEntries(d, outer);
}

// A narrow copy of at most kEntryNarrowBytes - 1 bytes, cut on a character boundary.
std::string Narrow(const std::u16string& wide) {
  // The buffer has room for three bytes per UTF-16 unit plus a NUL. A failed or negative
  // conversion leaves an empty string.
  std::string out(wide.size() * 3 + 1, '\0');
  int n = WideToAnsi(wide.data(), static_cast<int>(wide.size()), out.data(),
                     static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out.substr(0, Utf8CutLength(out.data(), out.size(), kEntryNarrowBytes - 1));
}

bool SelectEntry(const SiteDescription& d, std::string* entry, int* site_index) {
  for (const SiteEntry& slot : d.entries) {
    // Entries without a name or an address cannot be selected. The first match in document order
    // wins.
    if (slot.name.empty() || slot.url.empty()) continue;
    if (Narrow(slot.name) == *entry) {
      *entry = Narrow(slot.url);
      *site_index = slot.site_index;
      return true;
    }
  }
  // When no name matches, a "[label]" entry is kept as it is with site index 0. Otherwise both
  // outputs stay untouched.
  if (!IsTaskLabel(*entry)) return false;
  *site_index = 0;
  return true;
}

bool AllBound(const TessSiteOps& ops) {
  const void* const slots[] = {
      reinterpret_cast<const void*>(ops.init),       reinterpret_cast<const void*>(ops.set_host),
      reinterpret_cast<const void*>(ops.set_caches), reinterpret_cast<const void*>(ops.parse_page),
      reinterpret_cast<const void*>(ops.login_request),
      reinterpret_cast<const void*>(ops.need_login), reinterpret_cast<const void*>(ops.reserved7),
      reinterpret_cast<const void*>(ops.reserved8),  reinterpret_cast<const void*>(ops.start_url),
      reinterpret_cast<const void*>(ops.job_status)};
  // All ten slots must be bound, the two reserved ones included, before any of them may be called.
  for (const void* slot : slots)
    if (slot == nullptr) return false;
  return true;
}

// The module that lies beside a certificate: the same path with ".so" for ".xml".
std::string ModulePath(const std::string& certificate) {
  size_t dot = certificate.rfind('.');
  size_t slash = certificate.rfind('/');
  // Only a dot after the last '/' is replaced. "module/w-Site.xml" gives "module/w-Site.so", while
  // "a.b/c" gives "a.b/c.so".
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? certificate.substr(0, dot)
                         : certificate;
  return base + ".so";
}

}  // namespace

bool IsTaskLabel(const std::string& entry) {
  // "[]" already counts as a label.
  return entry.size() >= 2 && entry.front() == '[' && entry.back() == ']';
}

int CertificateFilterType(const XmlSpan& text) {
  std::u16string t = Text(text);
  if (t == u"图片") return 0;
  if (t == u"音乐") return 1;
  if (t == u"电影") return 2;
  return -1;
}

int ReadSiteDescription(SiteDescription* description, const XmlSpan& document) {
  XmlSpan cert, inner;
  // The root is found before the description is freed, so a document without Cert leaves the
  // description as it was.
  if (int rc = Xml_FindRootElement(document, u"Cert", nullptr, nullptr, 0, &cert, &inner))
    return rc;
  SiteDescription_Free(description);
  if (int rc = ReadRequest(description, cert)) return rc;
  return ReadCertificatePart(description, cert);
}

bool IsPlainCertificateName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr) return false;
  // Names such as "..x" pass, because they contain no separator.
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool ReadCertificateFile(const std::string& path, std::u16string* text) {
  return ReadUtf16File(path, kCertificateFileUnits, text);
}

bool LoadCertificateForUI(SiteDescription* description, const char* name, qorMessager* messenger) {
  std::string path;
  std::u16string text;
  bool found = IsPlainCertificateName(name) &&
               ResolveEnginePath((std::string("module\\") + name).c_str(), &path);
  if (!found || !ReadCertificateFile(path, &text)) {
    NETLOG(2, "LoadCertificateForUI: cannot open " << (name ? name : ""));
    if (messenger) messenger->sendmessage(_NET_EXCEPTION, reinterpret_cast<MsgParam>(kCannotOpen), 16);
    return false;
  }
  // The description is set up only after the file has been read, so a failure to open it leaves
  // the caller's description untouched.
  SiteDescription_Init(description, kDialogEntrySlots);
  XmlSpan document{text.data(), static_cast<int>(text.size())};
  return ReadSiteDescription(description, document) == 0;
}

qorCert::~qorCert() { unload(); }

bool qorCert::load(const char* path, std::string* entry, int* site_index) {
  NETLOG(2, "qorCert load");
  std::string resolved;
  // These early failures return before LoadSiteCertificate runs, so a module bound earlier stays
  // bound.
  if (path == nullptr || !ResolveEnginePath(path, &resolved)) return false;
  return LoadSiteCertificate(this, resolved, entry, site_index);
}

void qorCert::unload() {
  NETLOG(2, "qorCert unload");
  // The operation table lives in the module, so it is cleared before the module is released.
  ops_ = nullptr;
  module_.reset();
}

bool LoadSiteCertificate(qorCert* cert, const std::string& path, std::string* entry,
                         int* site_index) {
  // Unloading first means that any later failure leaves no module bound.
  cert->unload();
  std::u16string text;
  if (!ReadCertificateFile(path, &text)) return false;
  SiteDescription description;
  SiteDescription_Init(&description, kEngineEntrySlots);
  if (ReadSiteDescription(&description, XmlSpan{text.data(), static_cast<int>(text.size())}) != 0)
    return false;
  std::string error;
  std::unique_ptr<PluginLibrary> module = PluginLibrary::Open(ModulePath(path), &error);
  if (!module) {
    NETLOG(1, "qorCert: " << error);
    return false;
  }
  // The entry and site index may already be rewritten here even when the symbol lookup or the slot
  // check fails afterwards. In that case the opened module is closed when `module` goes out of
  // scope.
  if (!SelectEntry(description, entry, site_index)) return false;
  auto entry_fn = reinterpret_cast<TessSiteEntry>(module->Symbol(TESS_SITE_ENTRY));
  const TessSiteOps* ops = entry_fn ? entry_fn(TESS_PLUGIN_ABI) : nullptr;
  if (ops == nullptr || !AllBound(*ops)) return false;
  cert->module_ = std::move(module);
  cert->ops_ = ops;
  return true;
}
