// The generic site module: follows a site by the rules of its own certificate, so that a
// gallery site needs a certificate and no code. A folder read through the local-folder
// transport is listed through the host: its pictures become downloads, its sub-folders pages.
#include <libxml/uri.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "picture_suffixes.h"
#include "site_rules.h"
#include "tessaryn_plugin.h"
#include "url_normal_form.h"

namespace {

using tess_site::MatchesAny;
using tess_site::ReplaceAll;

// The list type this module hands to the host's picker.
struct StringList {
  std::vector<std::string> items;
  TessStrList view{this, Append, Count, At};

  static void Append(void* impl, const char* text) {
    if (text != nullptr) static_cast<StringList*>(impl)->items.emplace_back(text);
  }
  static size_t Count(void* impl) { return static_cast<StringList*>(impl)->items.size(); }
  static const char* At(void* impl, size_t i) {
    auto* self = static_cast<StringList*>(impl);
    return i < self->items.size() ? self->items[i].c_str() : nullptr;
  }
};

struct ModuleState {
  tess_site::SiteRules rules;
  bool rules_read = false;
  TessPickerFn picker = nullptr;
  TessSwapStoresFn swap_stores = nullptr;
  TessLinkCallbackFn link_callback = nullptr;
  TessListFolderFn list_folder = nullptr;
  bool batch = false;
  std::string site;  // what "%site%" stands for: the task's address's scheme and host
};

// The most download threads a task is given (the bottom panel offers 1 to 10).
constexpr int kMostTaskThreads = 10;

// The engine calls a module from one thread at a time; the lock keeps a test's second thread
// honest as well.
std::mutex state_lock;
ModuleState state;

std::vector<std::string> Extensions(uint32_t filter) {
  using namespace tess_site;
  switch (filter) {
    case TESS_PICTURES_JPEG: return {std::begin(kJpegSuffixes), std::end(kJpegSuffixes)};
    case TESS_PICTURES_GIF: return {std::begin(kGifSuffixes), std::end(kGifSuffixes)};
    case TESS_PICTURES_PNG: return {std::begin(kPngSuffixes), std::end(kPngSuffixes)};
    default: return {std::begin(kShownPictureSuffixes), std::end(kShownPictureSuffixes)};
  }
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The extension of the URL's path, without query or fragment.
std::string UrlExtension(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(path.substr(dot + 1));
}

bool IsPictureExtension(const std::string& ext) {
  for (const char* e : tess_site::kShownPictureSuffixes)
    if (ext == e) return true;
  return false;
}

// A link that a Picture rule names is a picture. Where its extension tells its type, the
// user's choice of types decides; a script address ("photo.php?id=1") or a path without a
// picture extension tells nothing, and the rule stands.
bool WantedPicture(const std::string& url, uint32_t filter) {
  std::string ext = UrlExtension(url);
  if (!IsPictureExtension(ext)) return true;
  for (const std::string& e : Extensions(filter))
    if (ext == e) return true;
  return false;
}

// The host's folder listing wants a run of "*.ext:" patterns.
std::string FolderFilter(uint32_t filter) {
  std::string text;
  for (const std::string& e : Extensions(filter)) text += "*." + e + ":";
  return text;
}

void Add(TessStrList* list, const std::string& url) {
  if (list != nullptr) list->append(list->impl, url.c_str());
}

StringList Pick(const char* text, intptr_t selectors, const char* base) {
  StringList found;
  if (state.picker != nullptr)
    state.picker(reinterpret_cast<intptr_t>(text), selectors, reinterpret_cast<intptr_t>(base),
                 reinterpret_cast<intptr_t>(&found.view), 0);
  return found;
}

void ParseFolder(const char* folder, TessStrList* list1, uint32_t* kind1, TessStrList* downloads,
                 uint32_t filter) {
  if (state.list_folder == nullptr) return;
  StringList record;
  record.items.push_back(FolderFilter(filter));
  state.list_folder(folder, &record.view, downloads, list1);
  if (kind1 != nullptr) *kind1 = TESS_JOB_INDEXPAGE + 2;
}

// A page's distance in links from the task's page rides in the low half of its job kind: the
// start page is 0, a page this module found is its sub-kind less 2.
constexpr uint32_t kFirstPageSubKind = 2;

uint32_t DepthOf(uint32_t page_kind) {
  if ((page_kind & 0xFFFF0000u) == TESS_JOB_STARTPAGE) return 0;
  const uint32_t sub = page_kind & 0xFFFFu;
  return sub > kFirstPageSubKind ? sub - kFirstPageSubKind : 0;
}

// Whether a Picture rule names the link (in normal form).
bool PictureLink(const std::string& normal) {
  const tess_site::SiteRules& r = state.rules;
  return MatchesAny(r.picture_patterns, normal, state.site) ||
         (IsPictureExtension(UrlExtension(normal)) && MatchesAny(r.typed_picture_patterns, normal, state.site));
}

void ParseHtml(const char* url, const char* text, uint32_t page_kind, TessStrList* list1,
               uint32_t* kind1, TessStrList* list2, uint32_t* kind2, TessStrList* downloads,
               uint32_t filter) {
  const tess_site::SiteRules& r = state.rules;
  const uint32_t depth = DepthOf(page_kind) + 1;  // of the pages this one links
  const bool follow = r.depth < 0 || depth <= static_cast<uint32_t>(r.depth);
  for (const std::string& link : Pick(text, TESS_PICK_LINKS, url).items) {
    const std::string normal = tess_url::NormalUrl(link);
    if (PictureLink(normal)) {
      if (WantedPicture(normal, filter)) Add(downloads, link);
    } else if (follow && MatchesAny(r.content_patterns, normal, state.site)) {
      Add(list2, link);
    } else if (follow && MatchesAny(r.index_patterns, normal, state.site)) {
      Add(list1, link);
    }
  }
  for (const std::string& picture : Pick(text, TESS_PICK_PICTURES, url).items) {
    const std::string normal = tess_url::NormalUrl(picture);
    if (PictureLink(normal) && WantedPicture(normal, filter)) Add(downloads, picture);
  }
  // Content pages run before further index pages, so an album is finished before the next
  // list page widens the queue.
  const uint32_t sub = std::min<uint32_t>(kFirstPageSubKind + depth, 0xFFFFu);
  if (kind1 != nullptr) *kind1 = TESS_JOB_INDEXPAGE + sub;
  if (kind2 != nullptr) *kind2 = TESS_JOB_CONTENTPAGE + sub;
}

std::string UrlEncode(const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
    if (std::isalnum(*p) || strchr("-._~", *p) != nullptr) {
      out += static_cast<char>(*p);
    } else {
      out += '%';
      out += kHex[*p >> 4];
      out += kHex[*p & 15];
    }
  }
  return out;
}

std::string Resolve(const std::string& url, const std::string& base) {
  xmlChar* built = xmlBuildURI(BAD_CAST url.c_str(), BAD_CAST base.c_str());
  if (built == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(built));
  xmlFree(built);
  return out;
}

void SiteInit(const char* certificate_path) {
  std::lock_guard lock(state_lock);
  state.rules_read = certificate_path != nullptr &&
                     tess_site::ReadSiteRules(certificate_path, state.rules);
  if (!state.rules_read) state.rules = {};
}

void SiteSetHost(TessPickerFn picker, TessParserCallFn, TessSwapStoresFn swap_stores,
                 TessSwapStoresFn, TessLinkCallbackFn link_callback, void*,
                 const TessHostTable* table) {
  std::lock_guard lock(state_lock);
  state.picker = picker;
  state.swap_stores = swap_stores;
  state.link_callback = link_callback;
  state.list_folder = table != nullptr ? table->list_folder : nullptr;
}

// With the history filter off, the history moves into the deferred stores, which the engine
// then checks new addresses against no longer.
void SiteSetCaches(void* datacache, void* deferred_datacache, void* hrefcache,
                   void* deferred_hrefcache, uint8_t history_filter) {
  std::lock_guard lock(state_lock);
  if (history_filter == 0 && state.swap_stores != nullptr)
    state.swap_stores(deferred_datacache, datacache, deferred_hrefcache, hrefcache);
}

void SiteParsePage(const char* page_url, const char* page_text, uint32_t page_kind, int,
                   TessStrList* list1, uint32_t* kind1, TessStrList* list2, uint32_t* kind2,
                   TessStrList*, uint32_t* kind3, TessStrList* downloads, uint32_t filter,
                   TessSearchCounters*) {
  std::lock_guard lock(state_lock);
  if (kind3 != nullptr) *kind3 = 0;
  if (page_url == nullptr || page_text == nullptr) return;
  if (strncmp(page_text, TESS_DIRECTORY_TEXT, sizeof TESS_DIRECTORY_TEXT - 1) == 0)
    ParseFolder(page_url, list1, kind1, downloads, filter);
  else
    ParseHtml(page_url, page_text, page_kind, list1, kind1, list2, kind2, downloads, filter);
}

int SiteLoginRequest(const char* user, const char* password, TessStrList* out, uint32_t*) {
  std::lock_guard lock(state_lock);
  const tess_site::SiteRules& r = state.rules;
  if (!r.has_login || user == nullptr || *user == '\0' || out == nullptr) return 0;
  std::string url = Resolve(r.login.url, r.site_url);
  if (url.empty()) return 0;
  std::string form = r.login.form;
  ReplaceAll(form, "%user%", UrlEncode(user));
  ReplaceAll(form, "%password%", UrlEncode(password));
  Add(out, url);
  Add(out, form);
  return 1;
}

int SiteNeedLogin(const char*, const char* page_text) {
  std::lock_guard lock(state_lock);
  const std::string& marker = state.rules.login.logged_out;
  if (!state.rules.has_login || marker.empty() || page_text == nullptr) return 1;
  return strstr(page_text, marker.c_str()) != nullptr ? 0 : 1;
}

void SiteReserved() {}

// A batch task has no start page: it asks the host for twice as many of the rule's addresses as
// a task can run at once, and for one more after every job. The second half waits queued, so a
// thread whose job ended takes the next at once instead of waiting while the end travels to the
// host and its new address comes back.
void SiteStartUrl(void* context, const char* start_url, int, void* payload, uint32_t*) {
  TessLinkCallbackFn callback;
  {
    std::lock_guard lock(state_lock);
    state.batch = start_url == nullptr;
    state.site = start_url != nullptr ? tess_site::SiteOf(tess_url::NormalUrl(start_url)) : std::string();
    callback = state.batch ? state.link_callback : nullptr;
  }
  if (callback == nullptr) return;
  for (int i = 0; i < 2 * kMostTaskThreads; ++i) callback(context, TESS_LINK_EXPAND_RULE, payload);
}

int SiteJobStatus(void* context, int, const TessJobStatus* status) {
  TessLinkCallbackFn callback;
  {
    std::lock_guard lock(state_lock);
    callback = state.batch ? state.link_callback : nullptr;
  }
  if (callback != nullptr && status != nullptr)
    callback(context, TESS_LINK_EXPAND_RULE, status->payload);
  return 1;
}

const TessSiteOps kOps = {SiteInit,      SiteSetHost,  SiteSetCaches, SiteParsePage,
                          SiteLoginRequest, SiteNeedLogin, SiteReserved, SiteReserved,
                          SiteStartUrl,  SiteJobStatus};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TessSiteOps* tess_site_ops(int abi) {
  return abi == TESS_PLUGIN_ABI ? &kOps : nullptr;
}
