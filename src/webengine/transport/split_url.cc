/*
 * Finds a URL's parts by position. SchemeEnd gives where the authority starts and AuthorityEnd
 * where it stops. SplitUrl then cuts user information off at the last "@", takes the host up to a
 * ":" or a closing bracket, parses or defaults the port and keeps the rest as the path. UrlHostOf
 * and UrlForDisplay build on SplitUrl, while UrlWithoutUserInfo uses the two helpers directly and
 * keeps the rest of the text as it was.
 */
#include "webengine/transport/split_url.h"

#include <strings.h>

#include <algorithm>
#include <string_view>

#include "url_normal_form.h"

namespace {

constexpr std::size_t kMaxHostOf = 127;

std::uint32_t ParsePort(std::string_view text) {
  // At most five digits are read, so v stays below 100000 and cannot overflow; "8080" gives 8080,
  // while "0", "65536" and "+80" give 0.
  if (text.empty() || text.size() > 5) return 0;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v >= 1 && v <= 65535 ? v : 0;
}

// Where the rest of the URL (after "scheme://") starts, and the scheme.
std::size_t SchemeEnd(const std::string& url, std::string* scheme) {
  std::size_t c = url.find(':');
  // The scheme counts only when the first ":" is followed by "/": "host:8080/x" has none, so it is
  // read as http from offset 0.
  if (c != std::string::npos && c + 1 < url.size() && url[c + 1] == '/') {
    scheme->assign(url, 0, c);
    std::size_t rest = c + 3;
    // "http:/" would put the start at 7, past its 6 characters, so it is clamped to the end.
    return rest > url.size() ? url.size() : rest;
  }
  *scheme = "http";
  return 0;
}

// Where the authority that starts at `start` ends: at the first "/", "?" or "#", else at the
// end.
std::size_t AuthorityEnd(std::string_view url, std::size_t start) {
  for (std::size_t i = start; i < url.size(); ++i)
    if (url[i] == '/' || url[i] == '?' || url[i] == '#') return i;
  return url.size();
}

// The scheme's default port; a scheme that has none is read as http.
std::uint32_t OwnPort(const std::string& scheme) {
  const unsigned port = tess_url::DefaultPort(scheme);
  return port != 0 ? port : tess_url::DefaultPort("http");
}

}  // namespace

std::string HostForUrl(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

bool SchemeIs(const std::string& scheme, const char* name) {
  return strcasecmp(scheme.c_str(), name) == 0;
}

UrlParts SplitUrl(const std::string& whole) {
  UrlParts parts;
  const std::string_view url = whole;
  std::size_t start = SchemeEnd(whole, &parts.scheme);
  std::size_t auth_end = AuthorityEnd(url, start);
  std::string_view authority = url.substr(start, auth_end - start);
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    std::size_t colon = info.find(':');
    // Without a ":" the user information sets neither user nor password, yet it is still cut from
    // the host below.
    if (colon != std::string_view::npos) {
      parts.user = info.substr(0, colon);
      parts.password = info.substr(colon + 1);
    }
    authority = authority.substr(at + 1);
  }
  // An IPv6 literal stands in brackets, so its own colons never start the port; a bracket
  // left open leaves no valid port.
  std::size_t host_end = std::min(authority.find(':'), authority.size());
  bool open_bracket = false;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    open_bracket = close == std::string_view::npos;
    host_end = open_bracket ? authority.size() : close + 1;
    // For "[::1]:8080" the close is at 4, the host is "::1" and host_end is 5, the port's colon.
    parts.host = authority.substr(1, open_bracket ? std::string_view::npos : close - 1);
  } else {
    parts.host = authority.substr(0, host_end);
  }
  // An empty port ("host:/") is the scheme's own, as browsers and curl read it.
  const bool own_port = host_end + 1 >= authority.size();
  // Traced cases: "h" and "h:" take the scheme's port and "h:8080" parses 8080. "[::1]x80" and
  // "[::1]x" give 0, since no ":" follows the bracket.
  if (open_bracket)
    parts.port = 0;
  else if (!own_port)
    parts.port = authority[host_end] == ':' ? ParsePort(authority.substr(host_end + 1)) : 0;
  else if (host_end < authority.size() && authority[host_end] != ':')
    parts.port = 0;
  else
    parts.port = OwnPort(parts.scheme);
  const bool slash = auth_end < url.size() && url[auth_end] == '/';
  parts.path.reserve(url.size() - auth_end + (slash ? 0 : 1));
  if (!slash) parts.path.push_back('/');
  parts.path.append(url.substr(auth_end));
  return parts;
}

std::string UrlHostOf(const std::string& url) {
  std::string host = SplitUrl(url).host;
  return host.size() > kMaxHostOf ? std::string() : host;
}

std::string UrlForDisplay(const std::string& url) {
  UrlParts parts = SplitUrl(url);
  std::string path = parts.path.substr(0, parts.path.find_first_of("?#"));
  std::string shown = parts.scheme;
  shown.append("://").append(HostForUrl(parts.host));
  std::uint32_t standard = SplitUrl(shown).port;
  if (parts.port != standard) shown.append(":").append(std::to_string(parts.port));
  return shown.append(path);
}

std::string UrlWithoutUserInfo(const std::string& url) {
  std::string scheme;
  std::size_t start = SchemeEnd(url, &scheme);
  std::size_t auth_end = AuthorityEnd(url, start);
  std::size_t at = url.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
  // An "@" before the authority or after it is not user information, and the URL comes back
  // unchanged.
  if (at == std::string::npos || at < start || at >= auth_end) return url;
  return url.substr(0, start) + url.substr(at + 1);
}
