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

// Swaps in the spare container when it holds more room than `mine`.
template <typename Container>
void TakeLarger(Container& mine, Container& spare) {
  if (mine.capacity() < spare.capacity()) mine.swap(spare);
}

// Keeps `handle` for the thread's next transfer, or frees it when the thread keeps one already.
template <typename Handle, typename Free>
void Spare(Handle*& kept, Handle* handle, Free free) {
  if (!kept) kept = handle;
  else free(handle);
}

}  // namespace

// What a thread keeps from one transfer for its next. The multi handle costs a socket pair to
// make, and its connection cache keeps the connections that servers hold open, so the thread's
// next request to the same server goes without a new connection. libcurl closes a connection
// whose transfer ended early or in an error, so a later transfer only ever meets one whose last
// answer was read whole. (Caches shared between threads are not safe in libcurl; each thread
// keeps its own, as each of wget2's threads does.) The easy handle is kept reset, out of the
// multi handle: making and freeing one for every transfer was an eighth of a transfer's cost.
// A body buffer given back at every transfer's end has the allocator return memory to the
// system, which makes every core drop its address translations; the other containers would be
// allocated anew for every transfer.
struct HttpTransfer::Spares {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string body, headers, pending, header_text;
  std::vector<Field> fields;
  std::vector<curl_slist> header_nodes;
  ~Spares() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

HttpTransfer::Spares& HttpTransfer::ThreadSpares() {
  thread_local Spares spares;
  return spares;
}

template <typename Visit>
void HttpTransfer::WithSpares(Visit visit) {
  Spares& s = ThreadSpares();
  visit(body_, s.body);
  visit(headers_, s.headers);
  visit(pending_, s.pending);
  visit(header_text_, s.header_text);
  visit(fields_, s.fields);
  visit(header_nodes_, s.header_nodes);
}

HttpTransfer::HttpTransfer() = default;

HttpTransfer::~HttpTransfer() {
  Close();
  WithSpares([](auto& mine, auto& spare) { TakeLarger(spare, mine); });
}

void HttpTransfer::Close() {
  Spares& spare = ThreadSpares();
  if (easy_) {
    if (multi_) curl_multi_remove_handle(multi_, easy_);
    // A reset keeps the list of cookie files (and loses it from sight); emptied first, the
    // kept handle holds nothing of this transfer.
    curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(easy_);
    Spare(spare.easy, easy_, curl_easy_cleanup);
  }
  if (multi_) Spare(spare.multi, multi_, curl_multi_cleanup);
  easy_ = nullptr;
  multi_ = nullptr;
  header_nodes_.clear();
  headers_.clear();
  fields_.clear();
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
  moved_ = true;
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

bool HttpTransfer::Start(HttpRequestSpec spec) {
  Close();
  WithSpares([](auto& mine, auto& spare) { TakeLarger(mine, spare); });
  body_.clear();
  error_.clear();
  certificate_refused_ = false;
  too_many_redirects_ = false;
  reach_failure_ = HttpReachFailure::kNone;
  spec_ = std::move(spec);
  CURLSH* share = HttpShare();
  Spares& spare = ThreadSpares();
  easy_ = std::exchange(spare.easy, nullptr);
  if (!easy_) easy_ = curl_easy_init();
  multi_ = std::exchange(spare.multi, nullptr);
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
  // Decoded here, not by libcurl, which cannot tell a compressed stream that stops short.
  curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca = HttpCaBundle();
  if (!ca.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(spec_.connect_timeout_ms));
  long buffer = spec_.buffer_size < 1024 ? 1024 : static_cast<long>(spec_.buffer_size);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, buffer);
  if (!spec_.user.empty()) {
    // Any method but a blind one: the first request goes without credentials and they are
    // sent only when the server asks, and never to another host after a redirect.
    curl_easy_setopt(easy_, CURLOPT_USERNAME, spec_.user.c_str());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, spec_.password.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(easy_, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  SetHeaders();
  if (spec_.post) {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec_.body.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, spec_.body.data());
    upload_done_ = spec_.body.empty();
    // Progress reports tell how far the body went out; a GET has none to send.
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::OnProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  } else {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
  }
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpTransfer::OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpTransfer::OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &HttpTransfer::OnPrereq);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
    Fail("cannot start the transfer");
    return false;
  }
  Touch();
  return Drive(&HttpTransfer::HeadersIn);
}

void HttpTransfer::SetHeaders() {
  std::string& text = header_text_;
  text.clear();
  std::size_t lines = 0;
  auto line = [&](std::string_view name, std::string_view value) {
    text.append(name).append(value).push_back('\0');
    ++lines;
  };
  // An HTTP/1.0 connection closes after its answer unless both sides ask to keep it.
  line("Connection: ", "keep-alive");
  line("Accept-Encoding: ", "gzip, deflate");
  if (!spec_.agent.empty()) line("User-Agent: ", spec_.agent);
  if (!spec_.referrer.empty()) line("Referer: ", spec_.referrer);
  if (spec_.post) line("Expect:", "");
  for (const std::string& h : spec_.headers) line(h, "");
  header_nodes_.resize(lines);
  char* at = text.data();
  for (std::size_t i = 0; i < lines; ++i) {
    header_nodes_[i] = curl_slist{at, i + 1 < lines ? &header_nodes_[i + 1] : nullptr};
    at += std::strlen(at) + 1;
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_nodes_.data());
}

bool HttpTransfer::Drive(bool (HttpTransfer::*ready)() const) {
  Touch();
  while (true) {
    if ((this->*ready)()) return true;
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
    if (std::exchange(moved_, false)) Touch();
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
        TakeFinalHeaders();
      }
    }
    if ((this->*ready)()) return true;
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
    t->TakeFinalHeaders();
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
    t->TakeFinalHeaders();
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
    if (ulnow > 0) t->moved_ = true;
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
    if (!Drive(&HttpTransfer::BodyHeld)) return done_ ? EndBody() : 0;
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

void HttpTransfer::TakeFinalHeaders() {
  headers_ = pending_;
  headers_final_ = true;
  fields_.clear();
  for (std::size_t p = 0; p < headers_.size();) {
    std::size_t e = headers_.find("\r\n", p);
    if (e == std::string::npos) break;
    const std::size_t colon = headers_.find(':', p);
    if (colon < e) {
      std::size_t v = headers_.find_first_not_of(" \t", colon + 1);
      std::size_t v_end = e;
      while (v_end > v && (headers_[v_end - 1] == ' ' || headers_[v_end - 1] == '\t')) --v_end;
      if (v > v_end) v = v_end;
      fields_.push_back({p, colon - p, v, v_end - v});
    }
    p = e + 2;
  }
}

std::vector<std::string> HttpTransfer::HeaderValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const Field& f : fields_)
    if (f.name_len == name.size() && strncasecmp(headers_.data() + f.name_at, name.data(), name.size()) == 0)
      values.emplace_back(headers_, f.value_at, f.value_len);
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
