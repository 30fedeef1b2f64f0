#include "platform/inet/http_transfer.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <strings.h>

#include "netenginer/zt/clock.h"
#include "platform/inet/content_decoder.h"
#include "platform/inet/http_share.h"
#include "url_normal_form.h"

namespace {

constexpr long kMaxRedirects = 10;
constexpr int kPollSliceMs = 50;
static_assert(CURL_ERROR_SIZE == 256, "the error buffer in http_transfer.h holds CURL_ERROR_SIZE bytes");

// Network inactivity is measured on the real clock: a test clock cannot make a peer send.
std::uint64_t SteadyMs() { return zt::SystemClock().NowMs(); }

bool StartsWithNoCase(std::string_view text, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

std::string Trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// "30 s", or "300 ms" for a time short of whole seconds.
std::string Duration(std::uint64_t ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

bool IsRedirect(int status) { return status >= 300 && status < 400 && status != 304; }

// The answers that say the peer's certificate (or the chain to it) was refused.
bool IsCertificateRefusal(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_ISSUER_ERROR ||
         code == CURLE_SSL_INVALIDCERTSTATUS;
}

// What a transfer that ended in `code` before its answer says of the peer's reach.
HttpReachFailure ReachFailureOf(CURLcode code, CURL* easy, bool connecting) {
  long os_error = 0;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return HttpReachFailure::kNoHost;
    case CURLE_OPERATION_TIMEDOUT:
      return connecting ? HttpReachFailure::kConnectTimeout : HttpReachFailure::kNoAnswer;
    case CURLE_COULDNT_CONNECT:
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
      return os_error == ECONNREFUSED ? HttpReachFailure::kRefused : HttpReachFailure::kUnreachable;
    default: return HttpReachFailure::kNone;
  }
}

// Decimal digits only; none, or a value too large for 64 bits, is no number.
std::optional<std::uint64_t> DecimalValue(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (~std::uint64_t{0} - 9) / 10) return ~std::uint64_t{0};
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// One body buffer per thread outlives its transfer and serves the thread's next one: a buffer
// of this size given back at every transfer's end has the allocator return memory to the
// system, which makes every core drop its address translations.
std::string& SpareBody() {
  thread_local std::string spare;
  return spare;
}

// One multi handle per thread outlives its transfer and serves the thread's next one: making
// one costs a socket pair, and its connection cache keeps the connections that servers hold
// open, so the thread's next request to the same server goes without a new connection.
// libcurl closes a connection whose transfer ended early or in an error, so a later transfer
// only ever meets one whose last answer was read whole. (Caches shared between threads are
// not safe in libcurl; each thread keeps its own, as each of wget2's threads does.)
struct SpareMulti {
  CURLM* handle = nullptr;
  ~SpareMulti() {
    if (handle) curl_multi_cleanup(handle);
  }
};

SpareMulti& TheSpareMulti() {
  thread_local SpareMulti spare;
  return spare;
}

}  // namespace

HttpTransfer::HttpTransfer() = default;

HttpTransfer::~HttpTransfer() {
  Close();
  std::string& spare = SpareBody();
  if (body_.capacity() > spare.capacity()) spare.swap(body_);
}

void HttpTransfer::Close() {
  if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
  if (easy_) curl_easy_cleanup(easy_);
  if (multi_) {
    SpareMulti& spare = TheSpareMulti();
    if (!spare.handle) {
      spare.handle = multi_;
    } else {
      curl_multi_cleanup(multi_);
    }
  }
  if (header_list_) curl_slist_free_all(header_list_);
  easy_ = nullptr;
  multi_ = nullptr;
  header_list_ = nullptr;
  headers_.clear();
  pending_.clear();
  pending_location_ = false;
  body_.clear();
  body_pos_ = 0;
  status_ = 0;
  redirects_ = 0;
  headers_final_ = false;
  connecting_ = true;
  upload_done_ = true;
  paused_ = false;
  done_ = false;
  failed_ = false;
  broken_ = false;
  ended_at_headers_ = false;
  encoding_judged_ = false;
  undecodable_ = false;
  decoder_.reset();
  error_buffer_[0] = 0;
}

void HttpTransfer::Touch() { last_activity_ms_ = SteadyMs(); }

void HttpTransfer::Count(std::size_t bytes) {
  window_bytes_ += bytes;
  Touch();
}

bool HttpTransfer::FastEnough() {
  if (spec_.slowest_bytes_per_s == 0 || connecting_) return true;
  std::uint64_t now = zt::NowMs();
  if (now - window_start_ms_ < spec_.rate_window_ms) return true;
  std::uint64_t wanted = std::uint64_t{spec_.slowest_bytes_per_s} * spec_.rate_window_ms / 1000;
  if (window_bytes_ < wanted) return false;
  window_start_ms_ = now;
  window_bytes_ = 0;
  return true;
}

void HttpTransfer::Fail(const std::string& why) {
  failed_ = true;
  error_ = why;
  body_.clear();
  body_pos_ = 0;
}

bool HttpTransfer::Start(const HttpRequestSpec& spec) {
  Close();
  if (body_.capacity() < SpareBody().capacity()) body_.swap(SpareBody());
  body_.clear();
  error_.clear();
  certificate_refused_ = false;
  too_many_redirects_ = false;
  reach_failure_ = HttpReachFailure::kNone;
  spec_ = spec;
  CURLSH* share = HttpShare();
  easy_ = curl_easy_init();
  multi_ = std::exchange(TheSpareMulti().handle, nullptr);
  if (!multi_) multi_ = curl_multi_init();
  if (!easy_ || !multi_) {
    Fail("out of memory");
    return false;
  }
  curl_easy_setopt(easy_, CURLOPT_URL, spec_.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_SHARE, share);
  curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");
  // Asked for, but decoded here: libcurl cannot tell a compressed stream that stops short.
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca = HttpCaBundle();
  if (!ca.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(spec_.connect_timeout_ms));
  long buffer = spec_.buffer_size < 1024 ? 1024 : static_cast<long>(spec_.buffer_size);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, buffer);
  if (!spec_.agent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, spec_.agent.c_str());
  if (!spec_.referrer.empty()) curl_easy_setopt(easy_, CURLOPT_REFERER, spec_.referrer.c_str());
  if (!spec_.user.empty()) {
    // Any method but a blind one: the first request goes without credentials and they are
    // sent only when the server asks, and never to another host after a redirect.
    curl_easy_setopt(easy_, CURLOPT_USERNAME, spec_.user.c_str());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, spec_.password.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(easy_, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  header_list_ = curl_slist_append(header_list_, "Accept: */*");
  header_list_ = curl_slist_append(header_list_, "Expect:");
  // An HTTP/1.0 connection closes after its answer unless both sides ask to keep it.
  header_list_ = curl_slist_append(header_list_, "Connection: keep-alive");
  for (const std::string& h : spec_.headers) header_list_ = curl_slist_append(header_list_, h.c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
  if (spec_.post) {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec_.body.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, spec_.body.data());
    upload_done_ = spec_.body.empty();
  } else {
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
  }
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpTransfer::OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpTransfer::OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &HttpTransfer::OnPrereq);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::OnProgress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
    Fail("cannot start the transfer");
    return false;
  }
  Touch();
  return Drive([this] { return headers_final_; });
}

bool HttpTransfer::Drive(const std::function<bool()>& ready) {
  Touch();
  while (true) {
    if (ready()) return true;
    if (done_ || failed_) return false;
    if (spec_.stop && spec_.stop()) {
      Fail("stopped");
      return false;
    }
    if (!connecting_) {
      std::uint64_t limit = upload_done_ ? spec_.receive_timeout_ms : spec_.send_timeout_ms;
      if (SteadyMs() - last_activity_ms_ > limit) {
        if (!headers_final_) reach_failure_ = HttpReachFailure::kNoAnswer;
        Fail("timed out: nothing for " + Duration(limit));
        return false;
      }
    }
    if (!FastEnough()) {
      Fail("too slow: under " + std::to_string(spec_.slowest_bytes_per_s) + " bytes a second for " +
           Duration(spec_.rate_window_ms));
      return false;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      done_ = true;
      CURLcode result = msg->data.result;
      if (result == CURLE_WRITE_ERROR && ended_at_headers_) result = CURLE_OK;
      if (result != CURLE_OK) {
        broken_ = true;
        certificate_refused_ = IsCertificateRefusal(result);
        if (!headers_final_) reach_failure_ = ReachFailureOf(result, easy_, connecting_);
        error_ = too_many_redirects_ ? "too many redirects"
                 : error_buffer_[0]  ? error_buffer_
                                     : curl_easy_strerror(result);
      } else if (!headers_final_ && !pending_.empty()) {
        // A response we took for a redirect that libcurl did not follow is the final one.
        headers_ = pending_;
        headers_final_ = true;
      }
    }
    if (ready()) return true;
    if (done_) return false;
    curl_multi_poll(multi_, nullptr, 0, kPollSliceMs, nullptr);
  }
}

std::size_t HttpTransfer::OnHeader(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  std::size_t len = size * n;
  std::string_view line(data, len);
  t->Count(len);
  if (line.rfind("HTTP/", 0) == 0) {
    t->pending_.clear();
    t->status_ = 0;
    t->pending_location_ = false;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) t->status_ = std::atoi(std::string(line.substr(sp + 1)).c_str());
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  t->pending_ += line;
  t->pending_ += "\r\n";
  if (StartsWithNoCase(line, "Location:")) t->pending_location_ = true;
  if (!line.empty()) return len;
  // The end of a header block: an interim answer or a redirect that libcurl follows is not
  // the final response.
  if (t->status_ >= 100 && t->status_ < 200) {
    t->pending_.clear();
    return len;
  }
  const bool redirect = !t->spec_.post && t->pending_location_ && IsRedirect(t->status_);
  if (redirect && t->redirects_ >= kMaxRedirects) {
    t->too_many_redirects_ = true;  // a loop, or a chain longer than any site needs
    return 0;
  }
  bool followed = redirect;
  // A challenge that libcurl may answer with the credentials: its body is skipped and the
  // answer to the retried request follows. Only a body (or the end of the transfer) shows
  // that it is final; until then its block waits in pending_, and the receive time-out still
  // runs, so a challenge that then stalls cannot hold the transfer.
  bool challenge = !t->spec_.user.empty() && (t->status_ == 401 || t->status_ == 407);
  if (followed) {
    t->redirects_++;
    t->connecting_ = true;
  } else if (!challenge) {
    t->headers_ = t->pending_;
    t->headers_final_ = true;
    // A 304 has no body, and libcurl would follow its Location: the transfer ends here.
    if (t->status_ == 304) {
      t->ended_at_headers_ = true;
      return 0;
    }
  }
  return len;
}

std::size_t HttpTransfer::OnBody(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  std::size_t len = size * n;
  if (!t->headers_final_) {
    // A challenge that was not answered: the body is its own.
    t->headers_ = t->pending_;
    t->headers_final_ = true;
  }
  std::size_t held = t->body_.size() - t->body_pos_;
  if (held > 0 && held + len > t->spec_.buffer_size) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->body_pos_ > 0) {
    t->body_.erase(0, t->body_pos_);
    t->body_pos_ = 0;
  }
  t->body_.append(data, len);
  t->Count(len);
  return len;
}

int HttpTransfer::OnPrereq(void* self, char*, char*, int, int) {
  auto* t = static_cast<HttpTransfer*>(self);
  t->connecting_ = false;
  t->window_start_ms_ = zt::NowMs();
  t->window_bytes_ = 0;
  t->Touch();
  return CURL_PREREQFUNC_OK;
}

int HttpTransfer::OnProgress(void* self, std::int64_t, std::int64_t, std::int64_t ultotal,
                             std::int64_t ulnow) {
  auto* t = static_cast<HttpTransfer*>(self);
  if (!t->upload_done_) {
    static_assert(sizeof(curl_off_t) == sizeof(std::int64_t));
    if (ulnow > 0) t->Touch();
    if (ultotal > 0 && ulnow >= ultotal) t->upload_done_ = true;
  }
  return 0;
}

std::size_t HttpTransfer::Read(void* buffer, std::size_t capacity) {
  if (!easy_ || failed_ || capacity == 0) return 0;
  if (!encoding_judged_ && !JudgeEncoding()) return 0;
  while (true) {
    if (std::size_t n = TakeBody(static_cast<char*>(buffer), capacity)) return n;
    if (failed_) return 0;
    body_.clear();
    body_pos_ = 0;
    if (done_) return EndBody();
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    if (!Drive([this] { return body_pos_ < body_.size(); })) return done_ ? EndBody() : 0;
  }
}

bool HttpTransfer::JudgeEncoding() {
  encoding_judged_ = true;
  std::string why;
  decoder_ = ContentDecoder::For(HeaderValues("Content-Encoding"), &why);
  if (why.empty()) return true;
  undecodable_ = true;
  Fail(why);
  return false;
}

std::size_t HttpTransfer::TakeBody(char* out, std::size_t capacity) {
  if (!decoder_) {
    std::size_t n = body_.size() - body_pos_;
    if (n > capacity) n = capacity;
    if (n == 0) return 0;
    std::memcpy(out, body_.data() + body_pos_, n);
    body_pos_ += n;
    return n;
  }
  while (true) {
    std::size_t used = 0;
    bool ok = true;
    std::size_t n = decoder_->Decode(body_.data() + body_pos_, body_.size() - body_pos_, &used, out, capacity, &ok);
    body_pos_ += used;
    if (!ok) {
      undecodable_ = true;
      Fail(decoder_->Error());
      return 0;
    }
    if (n > 0 || used == 0) return n;
  }
}

std::size_t HttpTransfer::EndBody() {
  if (decoder_ && !broken_ && !decoder_->Finished()) Fail("the compressed body ends before its stream does");
  return 0;
}

std::vector<std::string> HttpTransfer::HeaderValues(const char* name) const {
  std::vector<std::string> values;
  std::size_t name_len = std::strlen(name);
  for (std::size_t p = 0; p < headers_.size();) {
    std::size_t e = headers_.find("\r\n", p);
    if (e == std::string::npos) break;
    const std::string_view line = std::string_view(headers_).substr(p, e - p);
    if (line.size() > name_len && line[name_len] == ':' && StartsWithNoCase(line, name))
      values.push_back(Trim(line.substr(name_len + 1)));
    p = e + 2;
  }
  return values;
}

std::optional<std::uint64_t> HttpTransfer::ContentLength() const {
  // The stated length counts encoded bytes; Read hands out the decoded ones.
  for (const std::string& coding : HeaderValues("Content-Encoding"))
    if (!coding.empty() && strcasecmp(coding.c_str(), "identity") != 0) return std::nullopt;
  std::vector<std::string> values = HeaderValues("Content-Length");
  if (values.empty()) return std::nullopt;
  return DecimalValue(values.back());
}

std::string HttpTransfer::ContentType() const {
  std::vector<std::string> values = HeaderValues("Content-Type");
  return values.empty() ? std::string() : values.back();
}

std::optional<std::uint64_t> HttpTransfer::RetryAfterSeconds() const {
  std::vector<std::string> values = HeaderValues("Retry-After");
  if (values.empty()) return std::nullopt;
  if (std::optional<std::uint64_t> seconds = DecimalValue(values.back())) return seconds;
  time_t when = curl_getdate(values.back().c_str(), nullptr);
  if (when == -1) return std::nullopt;
  std::int64_t now = zt::GetClock().WallSeconds();
  return when > now ? static_cast<std::uint64_t>(when - now) : 0;
}

std::string HttpTransfer::FinalUrl() const {
  char* effective = nullptr;
  if (!easy_ || redirects_ == 0 ||
      curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective)
    return {};
  std::string url = effective;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const std::size_t host = scheme_end + 3;
  std::size_t end = url.find_first_of("/?#", host);
  if (end == std::string::npos) end = url.size();
  const unsigned own_port = tess_url::DefaultPort(url.substr(0, scheme_end));
  if (own_port == 0) return url;
  const std::string implied = ":" + std::to_string(own_port);
  const std::size_t n = implied.size();
  if (end - host > n && url.compare(end - n, n, implied) == 0) url.erase(end - n, n);
  return url;
}

namespace {

// The name and value of a Set-Cookie value: the text before its first ";".
std::string CookiePair(const std::string& set_cookie) {
  return Trim(set_cookie.substr(0, set_cookie.find(';')));
}

// libcurl's cookie engine drops a longer cookie without a word.
bool CookieTooLong(const std::string& set_cookie) {
  std::string pair = CookiePair(set_cookie);
  std::size_t eq = pair.find('=');
  std::size_t name_and_value = eq == std::string::npos ? pair.size() : pair.size() - 1;
  return name_and_value > HttpTransfer::kLongestCookie;
}

}  // namespace

std::vector<std::string> HttpTransfer::SetCookies() const {
  std::vector<std::string> kept;
  for (std::string& value : HeaderValues("Set-Cookie"))
    if (!CookieTooLong(value)) kept.push_back(std::move(value));
  return kept;
}

std::vector<std::string> HttpTransfer::RefusedCookies() const {
  std::vector<std::string> names;
  for (const std::string& value : HeaderValues("Set-Cookie")) {
    if (!CookieTooLong(value)) continue;
    std::string pair = CookiePair(value);
    names.push_back(Trim(pair.substr(0, pair.find('='))));
  }
  return names;
}
