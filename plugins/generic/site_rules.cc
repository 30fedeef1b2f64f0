/*
 * Reads a site certificate, a UTF-16LE XML file, into SiteRules, and matches links against the
 * rule patterns it holds. ReadSiteRules parses the file with libxml2, takes the site address from
 * a fixed chain of elements, and hands the Rules element to ReadRules, which sorts each child into
 * a pattern list or a setting. MatchesAny then tests a link in normal form against one list with
 * fnmatch. Before that, it puts the glob-escaped site text in place of "%site%".
 */
#include "site_rules.h"

#include <fnmatch.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace tess_site {
namespace {

// The engine reads at most this much of a certificate; so do we.
constexpr size_t kMostCertificateBytes = 153600 * 2;

// A null parent gives null, so ReadSiteRules can chain lookups and a missing level anywhere ends
// in null.
xmlNode* Child(xmlNode* parent, const char* name) {
  for (xmlNode* n = parent ? parent->children : nullptr; n != nullptr; n = n->next)
    if (n->type == XML_ELEMENT_NODE && strcmp(reinterpret_cast<const char*>(n->name), name) == 0)
      return n;
  return nullptr;
}

std::string Attribute(xmlNode* node, const char* name) {
  // An absent attribute and an empty one both give "". The libxml copy is freed once it is held in
  // the std::string.
  xmlChar* value = xmlGetProp(node, BAD_CAST name);
  if (value == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// A count of pages written in decimal; anything else (or nothing) is no bound.
int Count(const std::string& text) {
  // The limit of four digits keeps stoi far from overflow. "12" gives 12, while "-1", "12a" and
  // "00012" give -1.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(text);
}

// The text with the characters a glob reads as its own escaped, so it matches only itself.
std::string GlobLiteral(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (strchr("*?[]\\", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

void ReadRules(xmlNode* rules, SiteRules& out) {
  for (xmlNode* n = rules ? rules->children : nullptr; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    std::string name(reinterpret_cast<const char*>(n->name));
    std::string pattern = Attribute(n, "Pattern");
    // Elements with an empty or absent Pattern are dropped. A later Depth or Login element
    // overwrites an earlier one.
    if (name == "Index" && !pattern.empty()) out.index_patterns.push_back(pattern);
    if (name == "Content" && !pattern.empty()) out.content_patterns.push_back(pattern);
    if (name == "Picture" && !pattern.empty())
      (Attribute(n, "Types") == "shown" ? out.typed_picture_patterns : out.picture_patterns).push_back(pattern);
    if (name == "Depth") out.depth = Count(Attribute(n, "Pages"));
    if (name == "Login") {
      out.has_login = true;
      out.login = {Attribute(n, "URL"), Attribute(n, "Form"), Attribute(n, "LoggedOut")};
    }
  }
}

}  // namespace

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes past the inserted text, so a `to` that itself contains `from` is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool ReadSiteRules(const std::string& path, SiteRules& rules) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes;
  bytes.resize(kMostCertificateBytes);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file longer than the read limit is cut at the limit; gcount gives the bytes actually read.
  bytes.resize(static_cast<size_t>(in.gcount()));
  // A UTF-16LE byte-order mark is skipped, because the encoding is named to the parser instead.
  size_t skip = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE' ? 2 : 0;
  xmlDocPtr doc = xmlReadMemory(bytes.data() + skip, static_cast<int>(bytes.size() - skip),
                                path.c_str(), "UTF-16LE",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  xmlNode* cert = xmlDocGetRootElement(doc);
  // The caller's rules are reset only after a successful parse, so on failure they are left as
  // they were.
  rules = SiteRules{};
  if (xmlNode* item = Child(Child(Child(Child(cert, "Request"), "Data"), "WebEntry"), "Item"))
    rules.site_url = Attribute(item, "URL");
  ReadRules(Child(cert, "Rules"), rules);
  xmlFreeDoc(doc);
  return true;
}

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& url,
                const std::string& site) {
  // Each pattern is copied, so substituting "%site%" never changes the stored pattern.
  for (std::string p : patterns) {
    if (p.find("%site%") != std::string::npos) {
      // A pattern that needs the site cannot match when no site is known.
      if (site.empty()) continue;
      ReplaceAll(p, "%site%", GlobLiteral(site));
    }
    // Flags 0 leave out FNM_PATHNAME, which is what lets "*" match across "/".
    if (fnmatch(p.c_str(), url.c_str(), 0) == 0) return true;
  }
  return false;
}

std::string SiteOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

}  // namespace tess_site
