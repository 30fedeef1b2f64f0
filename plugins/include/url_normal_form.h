/* The one form in which the engine and its plug-ins compare URLs, so that one address spelled
 * two ways is one address: the history, the search's sets, the page parser's links and the
 * site module's rules all go through NormalUrl. It is the normal form of RFC 3986 (sections
 * 6.2.2 and 6.2.3): scheme and host in lower case, the scheme's default port (or an empty one)
 * left out, escapes of unreserved characters decoded and the hex digits of the others in upper
 * case, dot segments removed, an empty path made "/". Only the comparison uses it: what is
 * asked of a server stays as the page wrote it.
 *
 * Header only, C++ only: the plug-ins link nothing of the program. Plain functions, any
 * thread. */
#ifndef TESSARYN_URL_NORMAL_FORM_H
#define TESSARYN_URL_NORMAL_FORM_H

#ifdef __cplusplus

#include <string>
#include <string_view>

namespace tess_url {

inline bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

inline void DropLastSegment(std::string& out) {
  size_t slash = out.rfind('/');
  out.resize(slash == std::string::npos ? 0 : slash);
}

/* The path with its "." and ".." segments taken out (RFC 3986, section 5.2.4). */
inline std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (StartsWith(in, "../")) {
      in.remove_prefix(3);
    } else if (StartsWith(in, "./") || StartsWith(in, "/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (StartsWith(in, "/../")) {
      in.remove_prefix(3);
      DropLastSegment(out);
    } else if (in == "/..") {
      in = "/";
      DropLastSegment(out);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

/* The first position in `text` of a character of `set`, or npos: one pass over the text
 * without a library call per character, as std::string_view::find_first_of makes. */
inline size_t FirstOf(std::string_view text, std::string_view set) {
  for (size_t i = 0; i < text.size(); ++i)
    for (char c : set)
      if (text[i] == c) return i;
  return std::string_view::npos;
}

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/* Appends `part` with its escapes normalised: an escaped unreserved character decoded, any
 * other escape in upper-case hex; `lower` also lower-cases the letters outside escapes. A "%"
 * that starts no escape stays as it is. */
inline void AppendEscapesNormal(std::string_view part, bool lower, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < part.size(); ++i) {
    if (!lower && part[i] != '%') {
      /* A run without escapes goes over as it is. */
      size_t end = part.find('%', i);
      if (end == std::string_view::npos) end = part.size();
      out->append(part.substr(i, end - i));
      i = end - 1;
      continue;
    }
    const char c = part[i];
    const int high = c == '%' && i + 2 < part.size() ? HexValue(part[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(part[i + 2]) : -1;
    if (low < 0) {
      out->push_back(lower ? LowerAscii(c) : c);
      continue;
    }
    const unsigned char decoded = static_cast<unsigned char>(high * 16 + low);
    if (IsUnreserved(decoded)) {
      out->push_back(lower ? LowerAscii(static_cast<char>(decoded)) : static_cast<char>(decoded));
    } else {
      out->push_back('%');
      out->push_back(kHex[high]);
      out->push_back(kHex[low]);
    }
    i += 2;
  }
}

inline bool IsSchemeText(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

/* The port the scheme (in any case) uses when a URL names none; 0 when it has none. The
 * program and its plug-ins all take the default ports from here. */
inline unsigned DefaultPort(std::string_view scheme) {
  struct Known {
    std::string_view scheme;
    unsigned port;
  };
  static constexpr Known kKnown[] = {{"http", 80}, {"https", 443}, {"ftp", 21}};
  for (const Known& k : kKnown)
    if (EqualNoCase(scheme, k.scheme)) return k.port;
  return 0;
}

/* Whether the decimal text (no leading zeros) names the port; never for port 0. */
inline bool IsPortText(std::string_view text, unsigned port) {
  if (port == 0 || text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value == port;
}

/* Writes the normal form of `url` into `out`. A text without "scheme://" (a folder path, a
 * relative link) is copied as it is. */
inline void NormalUrlInto(std::string_view url, std::string* out) {
  out->clear();
  out->reserve(url.size() + 1);
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || !IsSchemeText(url.substr(0, colon)) ||
      url.substr(colon + 1, 2) != "//") {
    out->assign(url);
    return;
  }
  for (char c : url.substr(0, colon)) out->push_back(LowerAscii(c));
  const unsigned port_default = DefaultPort(*out);
  out->append("://");
  std::string_view rest = url.substr(colon + 3);
  const size_t authority_end = FirstOf(rest, "/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end == std::string_view::npos ? rest.size() : authority_end);

  // user info @ host : port; the host may be an IPv6 literal in brackets.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    AppendEscapesNormal(authority.substr(0, at + 1), false, out);
    authority.remove_prefix(at + 1);
  }
  const size_t bracket = authority.rfind(']');
  size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && bracket != std::string_view::npos && port_colon < bracket)
    port_colon = std::string_view::npos;
  std::string_view host = authority.substr(0, port_colon);
  std::string_view port = port_colon == std::string_view::npos ? std::string_view() : authority.substr(port_colon + 1);
  AppendEscapesNormal(host, true, out);
  if (port.find_first_not_of("0123456789") == std::string_view::npos)
    while (port.size() > 1 && port[0] == '0') port.remove_prefix(1);
  if (!port.empty() && !IsPortText(port, port_default)) out->append(":").append(port);

  /* The path follows the authority: it is empty or starts with "/", so only a "/." can start
   * a dot segment, and a path without one is already free of them. */
  const size_t path_end = FirstOf(rest, "?#");
  const size_t path_at = out->size();
  AppendEscapesNormal(rest.substr(0, path_end), false, out);
  if (out->find("/.", path_at) != std::string::npos) {
    const std::string path = RemoveDotSegments(std::string_view(*out).substr(path_at));
    out->resize(path_at);
    out->append(path);
  }
  if (out->size() == path_at) out->push_back('/');
  if (path_end != std::string_view::npos) AppendEscapesNormal(rest.substr(path_end), false, out);
}

inline std::string NormalUrl(std::string_view url) {
  std::string out;
  NormalUrlInto(url, &out);
  return out;
}

}  // namespace tess_url

#endif /* __cplusplus */

#endif /* TESSARYN_URL_NORMAL_FORM_H */
