// The page parser plug-in: picks link and picture addresses out of HTML pages with libxml2's
// forgiving HTML parser, and matches URLs against pattern sets.
#include <libxml/HTMLparser.h>
#include <libxml/encoding.h>
#include <libxml/parserInternals.h>

#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tessaryn_plugin.h"
#include "link_resolve.h"
#include "srcset.h"
#include "url_match.h"
#include "url_normal_form.h"
#include "charset_label.h"

namespace {

using tess_parser::EscapeLink;
using tess_parser::ResolveLink;

// Pages come from the web: skip absurd attribute values. How many links a page may add is the
// caller's to bound (the engine bounds the page itself, and what one page may queue).
constexpr size_t kLongestUrl = 4096;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct Selector {
  std::string tag;
  std::string attribute;
  bool candidates;  // the value is a srcset's list of candidates, not one address
};

// Adds the selector a "tag@attribute" text names; a text without both parts adds none.
void AddSelector(std::string_view text, std::vector<Selector>* out) {
  size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return;
  std::string attribute(text.substr(at + 1));
  const bool candidates = strcasecmp(attribute.c_str(), "srcset") == 0;
  out->push_back({std::string(text.substr(0, at)), std::move(attribute), candidates});
}

std::vector<Selector> ParseSelectors(TessStrList* list) {
  std::vector<Selector> out;
  if (list == nullptr) return out;
  for (size_t i = 0, n = list->count(list->impl); i < n; ++i) AddSelector(list->at(list->impl, i), &out);
  return out;
}

bool SameName(const xmlChar* name, const std::string& wanted) {
  // Most names differ in their first letter: told apart before the full comparison.
  return name != nullptr && std::tolower(name[0]) == std::tolower(static_cast<unsigned char>(wanted[0])) &&
         strcasecmp(reinterpret_cast<const char*>(name), wanted.c_str()) == 0;
}

bool HasScheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && url[scheme.size()] == ':' &&
         strncasecmp(url.data(), scheme.data(), scheme.size()) == 0;
}

// Addresses a download or a page job cannot fetch.
bool Unfetchable(std::string_view value) {
  return value.empty() || value.front() == '#' || HasScheme(value, "javascript") ||
         HasScheme(value, "mailto") || HasScheme(value, "data") || HasScheme(value, "about");
}

// Well-formed UTF-8: no stray continuation, overlong form, surrogate or cut sequence.
bool IsUtf8(const char* text, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    unsigned char c = p[i];
    size_t n;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c < 0x80) n = 0;
    else if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    else return false;
    if (n > length - i - 1) return false;
    if (n > 0 && (p[i + 1] < low || p[i + 1] > high)) return false;
    for (size_t k = 2; k <= n; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

using tess_charset::CharsetLabel;
using tess_charset::FindNoCase;

// The charset label of the page's first <meta> that names one.
std::string MetaCharset(std::string_view page) {
  for (size_t at = FindNoCase(page, "<meta"); at != std::string_view::npos;
       at = FindNoCase(page, "<meta", at + 5)) {
    size_t end = page.find('>', at);
    std::string label = CharsetLabel(page.substr(at, end == std::string_view::npos ? end : end - at));
    if (!label.empty()) return label;
  }
  return {};
}

// The decoder for a charset label, or null when there is none. GBK pages often name their
// subset GB2312; they are read with GB18030, which holds both, as browsers do. Only labels that
// iconv knows are handed to libxml2, whose search for other names through ICU keeps memory
// that outlives the plug-in.
xmlCharEncodingHandlerPtr Decoder(const std::string& label) {
  if (label.empty()) return nullptr;
  const char* name = label.c_str();
  for (const char* gb : {"gb2312", "gbk", "x-gbk", "gb_2312-80", "csgb2312", "chinese"})
    if (strcasecmp(name, gb) == 0) name = "GB18030";
  iconv_t probe = iconv_open("UTF-8", name);
  if (probe == reinterpret_cast<iconv_t>(-1)) return nullptr;
  iconv_close(probe);
  return xmlFindCharEncodingHandler(name);
}

// How a page's bytes are read: a UTF-8 byte-order mark first, then the charset of the
// response's Content-Type, then that of the page's <meta>, then UTF-8 when the bytes are UTF-8
// throughout, else Latin-1. Labels no decoder knows are passed over.
xmlCharEncodingHandlerPtr PageDecoder(std::string_view page, const char* content_type) {
  if (page.substr(0, kUtf8Bom.size()) == kUtf8Bom) return xmlFindCharEncodingHandler("UTF-8");
  if (content_type != nullptr)
    if (xmlCharEncodingHandlerPtr h = Decoder(CharsetLabel(content_type))) return h;
  if (xmlCharEncodingHandlerPtr h = Decoder(MetaCharset(page))) return h;
  return xmlFindCharEncodingHandler(IsUtf8(page.data(), page.size()) ? "UTF-8" : "ISO-8859-1");
}

// What one set of selectors picks from a page: its own base (a <base> counts only while the set
// still takes links), its links in document order, each address once, up to its limit.
struct Pick {
  std::vector<Selector> selectors;
  size_t limit = 0;
  std::string base;
  std::vector<std::string> found;
  std::unordered_set<std::string> seen;

  bool Full() const { return limit != 0 && found.size() >= limit; }
};

bool SameSelectors(const std::vector<Selector>& a, const std::vector<Selector>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Selector& x, const Selector& y) {
    return x.candidates == y.candidates && strcasecmp(x.tag.c_str(), y.tag.c_str()) == 0 &&
           strcasecmp(x.attribute.c_str(), y.attribute.c_str()) == 0;
  });
}

// Collects the wanted attributes as the parser meets each start tag, for several sets of
// selectors in one pass: no tree is built, so neither libxml2's depth limit for trees nor a
// walk of a deep tree can lose links or the stack.
class Picker {
 public:
  explicit Picker(std::vector<Pick>* picks) : picks_(picks) {}

  void Parse(std::string_view text, const char* content_type) {
    htmlSAXHandler sax{};
    sax.startElement = OnStart;
    xmlCharEncodingHandlerPtr decoder = PageDecoder(text, content_type);
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
    htmlParserCtxtPtr ctxt = htmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    if (ctxt == nullptr) {
      if (decoder != nullptr) xmlCharEncCloseFunc(decoder);
      return;
    }
    // The charset is decided here, once: libxml2 keeps a charset set this way, whatever a
    // <meta> further on says.
    if (decoder != nullptr) xmlSwitchToEncoding(ctxt, decoder);
    // The context owns its handler table; ours lives on the stack and is taken back before
    // the context goes.
    xmlFree(ctxt->sax);
    ctxt->sax = &sax;
    ctxt->userData = this;
    htmlCtxtUseOptions(ctxt, kOptions);
    htmlParseDocument(ctxt);
    ctxt->sax = nullptr;
    ctxt->userData = nullptr;
    if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);
    htmlFreeParserCtxt(ctxt);
  }

 private:
  static constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                  HTML_PARSE_NOWARNING | HTML_PARSE_NONET;

  static void OnStart(void* self, const xmlChar* name, const xmlChar** attributes) {
    if (attributes == nullptr) return;
    for (Pick& pick : *static_cast<Picker*>(self)->picks_) Start(pick, name, attributes);
  }

  static void Start(Pick& pick, const xmlChar* name, const xmlChar** attributes) {
    if (pick.Full()) return;
    if (SameName(name, "base"))
      if (const char* href = Attribute(attributes, "href")) TakeBase(pick, href);
    for (const Selector& s : pick.selectors) {
      if (!SameName(name, s.tag)) continue;
      const char* value = Attribute(attributes, s.attribute);
      if (value == nullptr) continue;
      if (!s.candidates) {
        Add(pick, value);
        continue;
      }
      for (std::string_view url : tess_parser::SrcsetUrls(value)) Add(pick, url);
    }
  }

  // The value of the first attribute of that name; null when there is none or it has none.
  static const char* Attribute(const xmlChar** attributes, const std::string& wanted) {
    for (const xmlChar** a = attributes; a[0] != nullptr; a += 2)
      if (SameName(a[0], wanted)) return reinterpret_cast<const char*>(a[1]);
    return nullptr;
  }

  static void TakeBase(Pick& pick, const char* href) {
    std::string resolved = ResolveLink(EscapeLink(Trimmed(href)), pick.base);
    if (!resolved.empty()) pick.base = resolved;
  }

  static std::string_view Trimmed(std::string_view value) {
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= ' ') value.remove_prefix(1);
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
    return value;
  }

  static void Add(Pick& pick, std::string_view raw) {
    std::string_view value = Trimmed(raw);
    if (pick.Full() || Unfetchable(value) || value.size() > kLongestUrl) return;
    std::string url = ResolveLink(EscapeLink(value), pick.base);
    if (size_t hash = url.find('#'); hash != std::string::npos) url.resize(hash);
    // One address spelled two ways is one link, given as the page first wrote it.
    if (url.empty() || url.size() > kLongestUrl || !pick.seen.insert(tess_url::NormalUrl(url)).second) return;
    pick.found.push_back(std::move(url));
  }

  std::vector<Pick>* picks_;
};

const char* const kLinkSelectors[] = {"a@href", "area@href", "frame@src", "iframe@src"};
const char* const kPictureSelectors[] = {"img@src", "img@srcset", "source@srcset", "input@src"};

template <size_t N>
std::vector<Selector> StandardSelectors(const char* const (&texts)[N]) {
  std::vector<Selector> out;
  for (const char* text : texts) AddSelector(text, &out);
  return out;
}

// The last page picked, with what each set of selectors took from it: a site module asks for
// a page's links and then for its pictures, and one parse of the page serves both.
struct PickedPage {
  std::mutex lock;
  std::string text, base, content_type;
  bool typed = false;
  std::vector<Pick> picks;
};

PickedPage& LastPage() {
  static PickedPage page;
  return page;
}

bool SamePage(const PickedPage& p, std::string_view text, const char* base, const char* content_type) {
  return p.text == text && p.base == base && p.typed == (content_type != nullptr) &&
         (content_type == nullptr || p.content_type == content_type);
}

void Remember(PickedPage& p, std::string_view text, const char* base, const char* content_type,
              std::vector<Pick> picks) {
  p.text.assign(text);
  p.base = base;
  p.typed = content_type != nullptr;
  p.content_type = content_type != nullptr ? content_type : "";
  p.picks = std::move(picks);
}

// The links the selectors take from the page, from the last page's parse when it is the same
// page; otherwise the page is parsed once for these selectors and the standard sets beside them.
const std::vector<std::string>& PickFrom(PickedPage& last, std::string_view text, const char* base,
                                         std::vector<Selector> selectors, size_t limit,
                                         const char* content_type) {
  if (SamePage(last, text, base, content_type))
    for (const Pick& pick : last.picks)
      if (pick.limit == limit && SameSelectors(pick.selectors, selectors)) return pick.found;
  std::vector<Pick> picks;
  const std::string escaped_base = EscapeLink(base);
  auto want = [&](std::vector<Selector> wanted) {
    for (const Pick& pick : picks)
      if (SameSelectors(pick.selectors, wanted)) return;
    picks.push_back(Pick{std::move(wanted), limit, escaped_base, {}, {}});
  };
  want(std::move(selectors));
  want(StandardSelectors(kLinkSelectors));
  want(StandardSelectors(kPictureSelectors));
  Picker(&picks).Parse(text, content_type);
  Remember(last, text, base, content_type, std::move(picks));
  return last.picks.front().found;
}

int ParserInit(int) {
  xmlInitParser();
  return 0;
}

void ParserExit() {}

int ParserCheck(intptr_t base_url) {
  const char* base = reinterpret_cast<const char*>(base_url);
  return base != nullptr && *base != '\0' ? 0 : -1;
}

void ParserInfo(char* buffer) {
  if (buffer != nullptr) snprintf(buffer, 256, "Tessaryn page parser %d", TESS_PLUGIN_ABI);
}

void ParserGetList(intptr_t set, TessStrList* out) {
  if (out == nullptr) return;
  if (set == TESS_PICK_LINKS)
    for (const char* s : kLinkSelectors) out->append(out->impl, s);
  if (set == TESS_PICK_PICTURES)
    for (const char* s : kPictureSelectors) out->append(out->impl, s);
}

void ParserPickTyped(intptr_t a, intptr_t c, TessStrList* selectors, intptr_t d, intptr_t e,
                     const char* content_type) {
  const char* text = reinterpret_cast<const char*>(a);
  const char* base = reinterpret_cast<const char*>(c);
  auto* out = reinterpret_cast<TessStrList*>(d);
  if (text == nullptr || base == nullptr || out == nullptr) return;
  size_t length = strlen(text);
  if (length == 0 || length > INT32_MAX) return;
  size_t limit = e > 0 ? static_cast<size_t>(e) : 0;
  PickedPage& last = LastPage();
  std::lock_guard guard(last.lock);
  for (const std::string& url :
       PickFrom(last, std::string_view(text, length), base, ParseSelectors(selectors), limit, content_type))
    out->append(out->impl, url.c_str());
}

void ParserPick(intptr_t a, intptr_t c, TessStrList* selectors, intptr_t d, intptr_t e) {
  ParserPickTyped(a, c, selectors, d, e, nullptr);
}

intptr_t ParserOp7(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }

int ParserMatch(const TessPatternSet* set, const char* url) {
  return tess_parser::MatchUrl(set, url);
}

void ParserOp9() {}

// Reserved for modules that need a second kind of picking; ours do not.
void ParserPickOther(intptr_t, intptr_t, TessStrList*, intptr_t, intptr_t, intptr_t) {}

const TessParserOps kOps = {ParserInit,  ParserExit, ParserCheck,    ParserInfo,
                            ParserGetList, ParserPick, ParserOp7,    ParserMatch,
                            ParserOp9,   ParserPickOther, ParserPickOther, ParserPickTyped};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TessParserOps* tess_parser_ops(int abi) {
  return abi == TESS_PLUGIN_ABI ? &kOps : nullptr;
}
