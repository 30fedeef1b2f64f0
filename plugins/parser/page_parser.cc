// The page parser plug-in: picks link and picture addresses out of HTML pages with libxml2's
// forgiving HTML parser, and matches URLs against pattern sets.
#include <libxml/HTMLparser.h>
#include <libxml/uri.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tessaryn_plugin.h"
#include "url_match.h"

namespace {

// Pages come from the web: bound what one page can add, and skip absurd attribute values.
constexpr size_t kMostUrlsPerPage = 20000;
constexpr size_t kLongestUrl = 4096;

struct Selector {
  std::string tag;
  std::string attribute;
};

std::vector<Selector> ParseSelectors(TessStrList* list) {
  std::vector<Selector> out;
  if (list == nullptr) return out;
  for (size_t i = 0, n = list->count(list->impl); i < n; ++i) {
    std::string_view text = list->at(list->impl, i);
    size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) continue;
    out.push_back({std::string(text.substr(0, at)), std::string(text.substr(at + 1))});
  }
  return out;
}

bool SameName(const xmlChar* name, const std::string& wanted) {
  return name != nullptr && strcasecmp(reinterpret_cast<const char*>(name), wanted.c_str()) == 0;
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

class Picker {
 public:
  Picker(std::string base, std::vector<Selector> selectors, TessStrList* out, size_t limit)
      : base_(std::move(base)), selectors_(std::move(selectors)), out_(out), limit_(limit) {}

  void Walk(xmlNode* node) {
    for (; node != nullptr && !Full(); node = node->next) {
      if (node->type == XML_ELEMENT_NODE) {
        if (SameName(node->name, "base")) TakeBase(node);
        for (const Selector& s : selectors_)
          if (SameName(node->name, s.tag)) Take(node, s.attribute);
      }
      Walk(node->children);
    }
  }

 private:
  bool Full() const { return limit_ != 0 && added_ >= limit_; }

  void TakeBase(xmlNode* node) {
    xmlChar* href = xmlGetProp(node, BAD_CAST "href");
    if (href != nullptr) {
      std::string resolved = Resolve(reinterpret_cast<const char*>(href));
      if (!resolved.empty()) base_ = resolved;
      xmlFree(href);
    }
  }

  void Take(xmlNode* node, const std::string& attribute) {
    for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
      if (!SameName(a->name, attribute)) continue;
      xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
      if (value == nullptr) return;
      Add(reinterpret_cast<const char*>(value));
      xmlFree(value);
      return;
    }
  }

  std::string Resolve(const char* value) const {
    xmlChar* built = xmlBuildURI(BAD_CAST value, BAD_CAST base_.c_str());
    if (built == nullptr) return {};
    std::string url(reinterpret_cast<const char*>(built));
    xmlFree(built);
    return url;
  }

  void Add(const char* raw) {
    std::string_view value(raw);
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= ' ') value.remove_prefix(1);
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
    if (Unfetchable(value) || value.size() > kLongestUrl) return;
    std::string url = Resolve(std::string(value).c_str());
    if (size_t hash = url.find('#'); hash != std::string::npos) url.resize(hash);
    if (url.empty() || url.size() > kLongestUrl || !seen_.insert(url).second) return;
    out_->append(out_->impl, url.c_str());
    ++added_;
  }

  std::string base_;
  std::vector<Selector> selectors_;
  TessStrList* out_;
  size_t limit_;
  size_t added_ = 0;
  std::unordered_set<std::string> seen_;
};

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
  static const char* const kLinks[] = {"a@href", "area@href", "frame@src", "iframe@src"};
  static const char* const kPictures[] = {"img@src", "input@src"};
  if (out == nullptr) return;
  if (set == TESS_PICK_LINKS)
    for (const char* s : kLinks) out->append(out->impl, s);
  if (set == TESS_PICK_PICTURES)
    for (const char* s : kPictures) out->append(out->impl, s);
}

void ParserPick(intptr_t a, intptr_t c, TessStrList* selectors, intptr_t d, intptr_t e) {
  const char* text = reinterpret_cast<const char*>(a);
  const char* base = reinterpret_cast<const char*>(c);
  auto* out = reinterpret_cast<TessStrList*>(d);
  if (text == nullptr || base == nullptr || out == nullptr) return;
  size_t length = strlen(text);
  if (length == 0 || length > INT32_MAX) return;
  constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                           HTML_PARSE_NONET | HTML_PARSE_COMPACT;
  htmlDocPtr doc = htmlReadMemory(text, static_cast<int>(length), base, nullptr, kOptions);
  if (doc == nullptr) return;
  size_t limit = e > 0 ? std::min<size_t>(static_cast<size_t>(e), kMostUrlsPerPage) : kMostUrlsPerPage;
  Picker(base, ParseSelectors(selectors), out, limit).Walk(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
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
                            ParserOp9,   ParserPickOther, ParserPickOther};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TessParserOps* tess_parser_ops(int abi) {
  return abi == TESS_PLUGIN_ABI ? &kOps : nullptr;
}
