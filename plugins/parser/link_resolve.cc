/*
 * Turns a link found on a page into an absolute address, following RFC 3986. EscapeLink
 * percent-encodes the bytes that may not stand raw in an address, and that is done before
 * resolving. ResolveLink splits both the reference and the base with Split into the five
 * components, builds the target from them and joins the components back into text. When the
 * reference has a relative path, Merge puts it after the base path's directory, and dot segments
 * are removed. UriParts holds views into the caller's texts, so those texts must outlive every
 * UriParts made from them.
 */
#include "link_resolve.h"

#include <cctype>
#include <cstring>

#include "url_normal_form.h"

namespace tess_parser {
namespace {

using tess_url::RemoveDotSegments;
using tess_url::StartsWith;

// An address split into its five components; a component that is absent differs from one
// that is empty ("?" alone is an empty query).
struct UriParts {
  bool has_scheme = false, has_authority = false, has_query = false, has_fragment = false;
  std::string_view scheme, authority, path, query, fragment;
};

bool ValidScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

// Moves the text before the first of `stops` (or all of it) out of `s`.
std::string_view TakeUntil(std::string_view& s, const char* stops) {
  size_t end = s.find_first_of(stops);
  if (end == std::string_view::npos) end = s.size();
  std::string_view taken = s.substr(0, end);
  s.remove_prefix(end);
  return taken;
}

UriParts Split(std::string_view s) {
  UriParts p;
  size_t colon = s.find_first_of(":/?#");
  // The scheme is taken only when the ":" comes before any "/", "?" or "#". "a/b:c" is therefore
  // all path, and "mailto:x" has the scheme "mailto" and the path "x".
  if (colon != std::string_view::npos && s[colon] == ':' && ValidScheme(s.substr(0, colon))) {
    p.has_scheme = true;
    p.scheme = s.substr(0, colon);
    s.remove_prefix(colon + 1);
  }
  if (StartsWith(s, "//")) {
    s.remove_prefix(2);
    p.has_authority = true;
    p.authority = TakeUntil(s, "/?#");
  }
  p.path = TakeUntil(s, "?#");
  if (StartsWith(s, "?")) {
    s.remove_prefix(1);
    p.has_query = true;
    p.query = TakeUntil(s, "#");
  }
  if (StartsWith(s, "#")) {
    p.has_fragment = true;
    p.fragment = s.substr(1);
  }
  return p;
}

std::string Merge(const UriParts& base, std::string_view path) {
  if (base.has_authority && base.path.empty()) return "/" + std::string(path);
  size_t slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  // For the base path "/a/b.html" and the path "c.html", this gives "/a/c.html".
  return std::string(base.path.substr(0, slash + 1)) + std::string(path);
}

}  // namespace

std::string EscapeLink(std::string_view link) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(link.size());
  for (unsigned char c : link) {
    // Tabs and line breaks are tested first because they are also at or below 0x20 and would
    // otherwise be encoded. "%" is not in the encoded set, so escapes that already exist stay as
    // they are.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>`{}", c) != nullptr) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ResolveLink(std::string_view reference, std::string_view base_text) {
  const UriParts ref = Split(reference);
  const UriParts base = Split(base_text);
  UriParts target;
  std::string path;
  if (ref.has_scheme) {
    // A reference with a scheme is taken whole, with its own authority, query and fragment; only
    // its path is cleaned of dot segments.
    target = ref;
    path = RemoveDotSegments(ref.path);
  } else {
    target.has_scheme = base.has_scheme;
    target.scheme = base.scheme;
    if (ref.has_authority) {
      target.has_authority = true;
      target.authority = ref.authority;
      path = RemoveDotSegments(ref.path);
      target.has_query = ref.has_query;
      target.query = ref.query;
    } else {
      target.has_authority = base.has_authority;
      target.authority = base.authority;
      if (ref.path.empty()) {
        path = base.path;
        target.has_query = ref.has_query || base.has_query;
        target.query = ref.has_query ? ref.query : base.query;
      } else {
        path = RemoveDotSegments(ref.path[0] == '/' ? std::string(ref.path) : Merge(base, ref.path));
        target.has_query = ref.has_query;
        target.query = ref.query;
      }
    }
    // The fragment always comes from the reference; a fragment on the base is never carried over.
    target.has_fragment = ref.has_fragment;
    target.fragment = ref.fragment;
  }
  std::string out;
  if (target.has_scheme) out.append(target.scheme).append(":");
  if (target.has_authority) out.append("//").append(target.authority);
  out += path;
  if (target.has_query) out.append("?").append(target.query);
  if (target.has_fragment) out.append("#").append(target.fragment);
  return out;
}

}  // namespace tess_parser
