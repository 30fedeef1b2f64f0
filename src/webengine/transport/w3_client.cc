/*
 * Fetches web addresses for a job over transfer_. ConnectUrl splits and checks the URL, and
 * Connect stores host, port, credentials and scheme kind. Request picks a GET or one of two POSTs;
 * each builds an HttpRequestSpec that Send completes with the stored connection data, time-outs,
 * rate settings and the stop check before starting the transfer. Headers, length, status,
 * Retry-After, cookies and Read come from transfer_ only while requested_ is set, which a
 * successful Request sets and a failed Request, Connect or Close clears. W3AddressFaultOf checks
 * part lengths, scheme, host and port ahead of any connection.
 */
#include "webengine/transport/w3_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>

#include "netenginer/zt/thread.h"
#include "url_normal_form.h"
#include "webengine/transport/split_url.h"
#include "webengine/transport/transport.h"

namespace {

// The same text opens each part in MultipartBody and is named in the multipart Content-Type
// header, so the two must stay equal.
constexpr char kBoundary[] = "--MULTI-PARTS-FORM-DATA-BOUNDARY";

// A host name, an IPv4 address or an IPv6 literal: nothing that could end the authority or
// start a path.
// A name of those characters holds no ":", which every IPv6 literal does, so the literal is
// parsed only for a host that is not such a name.
bool PlainHost(const std::string& host) {
  if (host.empty()) return false;
  const bool name = std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
  });
  in6_addr v6;
  return name || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// The bytes that cannot appear raw on a request line.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> escaped{};
  // Control bytes, space, DEL and every byte from 0x80 up are escaped, plus the nine characters
  // listed; "%" is not, so existing escapes pass through.
  for (int c = 0; c < 256; ++c) escaped[c] = c <= 0x20 || c >= 0x7F;
  for (unsigned char c : std::string_view("\"<>\\^`{|}")) escaped[c] = true;
  return escaped;
}();

// Appends the path as it goes on the request line: the bytes that cannot appear raw there are
// escaped, everything else (an existing %XX too) is sent as given, in runs.
void AppendEscapedPath(const std::string& path, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (!kEscaped[c]) continue;
    // The raw run before the byte is appended in one piece, then its escape in upper-case hex: "/a
    // b" becomes "/a%20b", and byte 0xE9 becomes "%E9".
    out->append(path, run, i - run);
    const char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out->append(escape, sizeof escape);
    run = i + 1;
  }
  out->append(path, run, std::string::npos);
}

bool StopRequested() {
  // Passed as spec.stop in Send; it is up when the cut flag is raised or the calling thread has
  // been interrupted.
  return JobCutFlag.load(std::memory_order_relaxed) != 0 ||
         zt::CurrentThread()->isInterrupted();
}

std::uint32_t CopyText(const std::string& text, char* buffer, std::uint32_t capacity) {
  // The text needs room for its terminator, so 10 characters need a capacity of 11; otherwise 0
  // comes back and the buffer is untouched. The count returned leaves the terminator out.
  if (!buffer || text.size() + 1 > capacity) return 0;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<std::uint32_t>(text.size());
}

}  // namespace

W3AddressFault W3AddressFaultOf(const std::string& url) {
  UrlParts p = SplitUrl(url);
  // Lengths are checked first, so an overlong URL reports kLength whatever else is wrong with it.
  for (const std::string* s : {&p.scheme, &p.user, &p.password, &p.host, &p.path})
    if (s->size() > W3Client::kMaxPart) return W3AddressFault::kLength;
  if (!SchemeIs(p.scheme, "http") && !SchemeIs(p.scheme, "https")) return W3AddressFault::kScheme;
  if (!PlainHost(p.host)) return W3AddressFault::kHost;
  if (p.port == 0) return W3AddressFault::kPort;
  return W3AddressFault::kNone;
}

std::string W3AddressRefusal(const std::string& url) {
  switch (W3AddressFaultOf(url)) {
    case W3AddressFault::kNone: return {};
    case W3AddressFault::kScheme: return "only http and https are fetched";
    case W3AddressFault::kHost: return "no host name";
    case W3AddressFault::kPort: return "the port is not a number from 1 to 65535";
    case W3AddressFault::kLength: return "a part is too long";
  }
  return {};
}

std::string FormBody(const std::vector<PostArg>& args) {
  std::string body;
  for (const PostArg& a : args) {
    // Names and values are joined as given, with no escaping: a=1 and b=2 give "a=1&b=2".
    if (!body.empty()) body += '&';
    body += a.name + "=" + a.value;
  }
  return body;
}

std::string MultipartBody(const std::vector<PostArg>& args) {
  std::string body;
  for (const PostArg& a : args) {
    // Each argument is a boundary line, its Content-Disposition line, a blank line and its value;
    // with no arguments the body is the closing boundary alone.
    body += std::string("--") + kBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + a.name + "\"\r\n\r\n";
    body += a.value + "\r\n";
  }
  body += std::string("--") + kBoundary + "--\r\n";
  return body;
}

bool W3Client::ConnectUrl(const char* url, const char* user, const char* password,
                          const char* agent) {
  if (!url) return false;
  UrlParts p = SplitUrl(url);
  for (const std::string* s : {&p.scheme, &p.user, &p.password, &p.host, &p.path})
    if (s->size() > kMaxPart) return false;
  if (p.port == 0) return false;  // a port that is not a number in 1..65535
  // Any scheme other than https or http becomes W3_FTP, which Connect accepts and Send refuses, so
  // every Request on it fails.
  std::uint32_t kind = SchemeIs(p.scheme, "https") ? W3_HTTPS
                       : SchemeIs(p.scheme, "http") ? W3_HTTP
                                                    : W3_FTP;
  path_ = p.path;
  std::string u = user ? user : "";
  std::string pw = password ? password : "";
  // A user or password given by the caller wins, even an empty one. Only a null one falls back to
  // the URL's own, and only when that is not empty.
  if (!user && !p.user.empty()) u = p.user;
  if (!password && !p.password.empty()) pw = p.password;
  return Connect(p.host, p.port, u, pw, kind, agent ? agent : "");
}

bool W3Client::Connect(const std::string& host, std::uint32_t port, const std::string& user,
                       const std::string& password, std::uint32_t scheme_kind,
                       const std::string& agent) {
  // Closing first means a refused host leaves the client unconnected, with the earlier transfer
  // closed.
  Close();
  if (!PlainHost(host) || port > 65535) return false;
  // A port of 0 here takes the default of the scheme kind; ConnectUrl never passes 0, since it
  // returns false first.
  if (port == 0)
    port = tess_url::DefaultPort(scheme_kind == W3_FTP ? "ftp" : scheme_kind == W3_HTTPS ? "https" : "http");
  host_ = host;
  port_ = port;
  user_ = user;
  password_ = password;
  agent_ = agent;
  scheme_kind_ = scheme_kind;
  args_.clear();
  connected_ = true;
  return true;
}

std::string W3Client::UrlOf(const std::string& path) const {
  std::string url;
  url.reserve(16 + host_.size() + path.size());
  url = scheme_kind_ == W3_HTTPS ? "https://" : "http://";
  url += HostForUrl(host_);
  url += ':';
  url += std::to_string(port_);
  if (path.empty() || path[0] != '/') url += '/';
  AppendEscapedPath(path, &url);
  return url;
}

bool W3Client::Request(const char* path, std::uint32_t method, const char* referrer) {
  if (!connected_ || !path) return false;
  std::string p = path;
  std::string ref = referrer ? referrer : "";
  bool ok = false;
  switch (method) {
    case 0: ok = RequestGet(p, ref); break;
    case 1: ok = RequestPostForm(p, ref); break;
    case 2: ok = RequestPostMultipart(p, ref); break;
    default: break;
  }
  // A failed request closes the transfer and clears requested_, so the header, length, status,
  // cookie and read queries report nothing of an earlier response.
  if (ok) {
    path_ = p;
    requested_ = true;
  } else {
    transfer_.Close();
    requested_ = false;
  }
  return ok;
}

bool W3Client::Send(HttpRequestSpec spec, const std::string& path, const std::string& referrer) {
  if (scheme_kind_ == W3_FTP) return false;
  spec.url = UrlOf(path);
  spec.agent = agent_;
  spec.referrer = referrer;
  spec.user = user_;
  spec.password = password_;
  spec.connect_timeout_ms = connect_timeout_ms;
  spec.send_timeout_ms = send_timeout_ms;
  spec.receive_timeout_ms = receive_timeout_ms;
  spec.buffer_size = buffer_size;
  spec.slowest_bytes_per_s = kSlowestBytesPerSecond;
  spec.rate_window_ms = kRateWindowMs;
  spec.stop = StopRequested;
  return transfer_.Start(std::move(spec));
}

bool W3Client::RequestGet(const std::string& path, const std::string& referrer) {
  return Send(HttpRequestSpec{}, path, referrer);
}

bool W3Client::RequestPostForm(const std::string& path, const std::string& referrer) {
  HttpRequestSpec spec;
  spec.post = true;
  spec.body = FormBody(args_);
  spec.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  return Send(std::move(spec), path, referrer);
}

bool W3Client::RequestPostMultipart(const std::string& path, const std::string& referrer) {
  HttpRequestSpec spec;
  spec.post = true;
  spec.body = MultipartBody(args_);
  spec.headers.push_back(std::string("Content-Type: multipart/form-data; boundary=") + kBoundary);
  return Send(std::move(spec), path, referrer);
}

std::uint32_t W3Client::QueryRawHeaders(char* buffer, std::uint32_t capacity) const {
  if (!requested_) return 0;
  return CopyText(transfer_.RawHeaders(), buffer, capacity);
}

std::uint32_t W3Client::QueryContentLength() const {
  if (!requested_) return 0;
  std::optional<std::uint64_t> n = transfer_.ContentLength();
  if (!n) return 0;
  // A missing length reads as 0, and lengths from 0xFFFFFFFF up read as 0xFFFFFFFF.
  return *n >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(*n);
}

std::string W3Client::ReachFailure() const {
  switch (transfer_.ReachFailure()) {
    case HttpReachFailure::kNone: return {};
    case HttpReachFailure::kRefused: return "Cannot connect (connection refused)";
    case HttpReachFailure::kNoHost: return "Cannot connect (host not found)";
    case HttpReachFailure::kUnreachable: return "Cannot connect (host unreachable)";
    case HttpReachFailure::kConnectTimeout: return "Cannot connect (timed out)";
    case HttpReachFailure::kNoAnswer: return "No answer (timed out)";
  }
  return {};
}

std::uint32_t W3Client::Status() const {
  if (!requested_ || transfer_.Status() < 0) return 0;
  return static_cast<std::uint32_t>(transfer_.Status());
}

std::int64_t W3Client::RetryAfterMs() const {
  if (!requested_) return -1;
  std::optional<std::uint64_t> seconds = transfer_.RetryAfterSeconds();
  if (!seconds) return -1;
  // Any wait this long is cut to the job's longest anyway.
  constexpr std::uint64_t kLongest = 86400;
  // Seconds become milliseconds after the cap: 120 gives 120000, and 100000 gives 86400000.
  return static_cast<std::int64_t>(*seconds < kLongest ? *seconds : kLongest) * 1000;
}

std::uint32_t W3Client::QuerySetCookie(char* buffer, std::uint32_t capacity,
                                       std::uint32_t index) const {
  if (!requested_) return 0;
  std::vector<std::string> cookies = transfer_.SetCookies();
  // An index past the last cookie returns 0, as does a cookie too long for the buffer.
  if (index >= cookies.size()) return 0;
  return CopyText(cookies[index], buffer, capacity);
}

std::uint32_t W3Client::Read(void* buffer, std::uint32_t capacity) {
  // Before a successful Request, or with no buffer, nothing is read and 0 is returned.
  if (!requested_ || !buffer) return 0;
  return static_cast<std::uint32_t>(transfer_.Read(buffer, capacity));
}

void W3Client::Close() {
  transfer_.Close();
  requested_ = false;
  connected_ = false;
}

void W3Client::AddPostArg(const char* name, const char* value) {
  // A null name or value is stored as an empty string.
  args_.push_back(PostArg{name ? name : "", value ? value : ""});
}
