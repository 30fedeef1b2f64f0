/*
 * Implements the callbacks a site module reaches through the host table. These cover calls into
 * the loaded page parser, string assignment, folder listing, URL-store swaps, and the link
 * callback that feeds rules into the search loop. Parser calls and folder listing hold ParserLock
 * for their whole run. LoadedOps is looked up inside that lock, and a null result stops the call.
 * kTable gathers the pick, assign and listing functions that HostServiceTable returns.
 */
#include "webengine/host_services.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/os/folder_listing.h"
#include "platform/os/shell_utils.h"
#include "webengine/batch_generator.h"
#include "webengine/page_parser_binding.h"
#include "webengine/plugin_lists.h"
#include "webengine/url_store.h"
#include "webengine/weblooperserver.h"

namespace {

// The extension with its dot.
constexpr size_t kLongestExtension = 13;

// Null when no parser instance exists; callers then do nothing or return 0.
const TessParserOps* LoadedOps() {
  qorParser* parser = qorParser::instance();
  return parser ? parser->ops() : nullptr;
}

// Turns the handle b into a list filled by get_list and passes that list in b's place. The lock
// spans both calls.
template <typename PickFn>
void PickUnderLock(PickFn TessParserOps::*slot, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
                   intptr_t e, intptr_t f) {
  std::lock_guard lock(ParserLock());
  const TessParserOps* ops = LoadedOps();
  if (ops == nullptr) return;
  PluginStrList list;
  ops->get_list(b, list.view());
  (ops->*slot)(a, c, list.view(), d, e, f);
}

// The "*.ext:" pattern of a name, lower-cased; empty when the name cannot match.
std::string ExtensionPattern(const std::string& name) {
  // Example: for "Photo.JPG" the dot sits at 5 and 9 - 5 = 4 characters remain, giving "*.jpg:". A
  // trailing dot gives "*.:".
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot > kLongestExtension) return {};
  std::string pattern = "*" + name.substr(dot) + ":";
  for (char& c : pattern) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return pattern;
}

// A folder link would let a walk over the listed folders loop or leave the tree.
bool IsFolderLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void Append(TessStrList* list, const std::string& text) { list->append(list->impl, text.c_str()); }

// The fifth entry is left null.
const TessHostTable kTable = {HostPickA, HostAssignString, HostPickB, HostListFolder, nullptr};

}  // namespace

intptr_t HostParserCall(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  std::lock_guard lock(ParserLock());
  const TessParserOps* ops = LoadedOps();
  return ops ? ops->op7(a, c, b, d, e, f) : 0;
}

void HostPickA(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  PickUnderLock(&TessParserOps::pick_a, a, b, c, d, e, f);
}

void HostPickB(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  PickUnderLock(&TessParserOps::pick_b, a, b, c, d, e, f);
}

void HostAssignString(const char* text, TessString* string) {
  // Null text is assigned as an empty string. A null string, or one without assign, is left alone.
  if (string != nullptr && string->assign != nullptr) string->assign(string->impl, text ? text : "");
}

void HostListFolder(const char* folder, TessStrList* record, TessStrList* files,
                    TessStrList* folders) {
  if (folder == nullptr) return;
  std::string filter;
  // Without a record string the filter stays empty; no non-empty pattern occurs in it, so no files
  // are listed.
  if (record != nullptr && record->count(record->impl) > 0) filter = record->at(record->impl, 0);
  std::lock_guard lock(ParserLock());
  if (files != nullptr) ListFilesByExt(folder, files, filter);
  if (folders != nullptr) ListSubfolders(folder, folders);
}

int ListFilesByExt(const std::string& folder, TessStrList* list, const std::string& filter) {
  std::vector<std::string> names;
  ListFolderEntries(folder.c_str(), &names, nullptr, true, false);
  int count = 0;
  for (const std::string& name : names) {
    std::string pattern = ExtensionPattern(name);
    // The match is a substring search, so the filter is a run of "*.ext:" entries such as
    // "*.jpg:*.png:".
    if (pattern.empty() || filter.find(pattern) == std::string::npos) continue;
    Append(list, PathJoin(folder.c_str(), name.c_str()));
    ++count;
  }
  return count;
}

int ListSubfolders(const std::string& folder, TessStrList* list) {
  std::vector<std::string> paths;
  // The paths come back full, so they are appended without a join.
  ListSubFolders(folder.c_str(), &paths, false, false);
  int count = 0;
  for (const std::string& path : paths) {
    if (IsFolderLink(path)) continue;
    Append(list, path);
    ++count;
  }
  return count;
}

const TessHostTable* HostServiceTable() { return &kTable; }

int HostSwapStores(void* a, void* b, void* c, void* d) {
  UrlStore_Swap(static_cast<UrlStore*>(a), static_cast<UrlStore*>(b));
  return UrlStore_Swap(static_cast<UrlStore*>(c), static_cast<UrlStore*>(d)) ? 1 : 0;
}

int HostSwapStoresBack(void* a, void* b, void* c, void* d) {
  // Unlike HostSwapStores, 1 needs both swaps to succeed, and each swap takes its pair in reverse
  // order.
  bool first = UrlStore_Swap(static_cast<UrlStore*>(b), static_cast<UrlStore*>(a));
  bool second = UrlStore_Swap(static_cast<UrlStore*>(d), static_cast<UrlStore*>(c));
  return first && second ? 1 : 0;
}

void HostLinkCallback(void* context, uint32_t kind, void* rule) {
  auto* r = static_cast<UrlRule*>(rule);
  if (context == nullptr || r == nullptr) return;
  if (kind == TESS_LINK_EXPAND_RULE) {
    static_cast<weblooperserver*>(context)->ExpandRule(r);
  } else if (kind == TESS_LINK_RULE_PATTERN) {
    // A length below the array size means a terminator lies inside it. A full unterminated field
    // or an empty pattern is not fed, and any other kind is ignored.
    const size_t length = strnlen(r->pattern, sizeof r->pattern);
    if (length != 0 && length < sizeof r->pattern)
      weblooperserver::_CB_Batch_GetURL(context, r->pattern);
  }
}
