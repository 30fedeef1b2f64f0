#pragma once
// One HTTP or HTTPS exchange over libcurl, read on demand: Start sends the request and
// returns once the final response's headers are in (GET follows redirects, a POST never
// does, and a 304 is always final); Read then hands out the body block by block, pausing the
// transfer while the caller is not reading, so a body is never held in memory whole. Bodies
// sent gzip-, deflate- or brotli-encoded, also one coding over another, are handed out
// decoded (content_decoder.h): one whose compressed stream ends early has failed, and one in
// an encoding that cannot be read fails at its first Read. GET follows
// at most ten redirects; one more fails the Start. Only http and https are spoken, also across
// redirects; TLS peers are always verified. Requests (HTTP/1.0) ask to keep their connection,
// and a connection that the server keeps serves the thread's next transfers.
//
// The send and receive time-outs are limits of inactivity: a wait for the peer fails once it
// has sent or taken nothing for that long. A peer that sends, but slowly, is held to the
// slowest rate: once the request is out, every window of that length must bring that many
// bytes per second, or the exchange fails like a time-out. The windows are measured on the
// process clock (netenginer/zt/clock.h). The stop check is polled at least every 50 ms while
// waiting; when it answers true the exchange fails.
//
// Threads: an HttpTransfer belongs to the thread that uses it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ContentDecoder;
typedef void CURL;
typedef void CURLM;
struct curl_slist;

struct HttpRequestSpec {
  std::string url;              // absolute http or https URL, already escaped
  bool post = false;            // a form POST of `body`; otherwise GET
  std::string body;
  std::vector<std::string> headers;  // extra header lines without CR LF
  std::string agent;
  std::string referrer;         // empty: none
  std::string user, password;   // sent only when the server asks (challenge)
  std::uint32_t connect_timeout_ms = 10000;
  std::uint32_t send_timeout_ms = 10000;
  std::uint32_t receive_timeout_ms = 10000;
  std::uint32_t buffer_size = 4096;  // bytes held back before the transfer pauses
  std::uint32_t slowest_bytes_per_s = 0;  // 0: no slowest rate
  std::uint32_t rate_window_ms = 30000;
  std::function<bool()> stop;   // may be empty
};

// Why a Start did not reach an answer, as far as the network tells it.
enum class HttpReachFailure {
  kNone,            // it did, or it failed for another reason (a certificate, a stop, ...)
  kRefused,         // the peer refused the connection (nothing listens on that port)
  kNoHost,          // the host name did not resolve
  kUnreachable,     // no route to the host or its network
  kConnectTimeout,  // the connection was not made in time
  kNoAnswer,        // connected, but no answer came in time
};

class HttpTransfer {
 public:
  HttpTransfer();
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // True once the final response's headers have arrived (any status code).
  bool Start(HttpRequestSpec spec);
  // The final response's status line and header lines, each ending in CR LF, then an empty
  // line.
  const std::string& RawHeaders() const { return headers_; }
  int Status() const { return status_; }
  // The stated Content-Length, when there is a valid one and it counts the bytes Read hands
  // out (not for an encoded body, which is read decoded).
  std::optional<std::uint64_t> ContentLength() const;
  // The value of the Content-Type header; empty when there is none.
  std::string ContentType() const;
  // The wait that a Retry-After header asks for, in seconds from now (a date is measured
  // against the process clock's wall time; a date gone by asks for 0).
  std::optional<std::uint64_t> RetryAfterSeconds() const;
  // The address the final response came from when a GET followed a redirect, without a
  // port that its scheme implies; empty when no redirect was followed.
  std::string FinalUrl() const;
  // The longest cookie (name and value) that the cookie store keeps, as browsers do.
  static constexpr std::size_t kLongestCookie = 4096;
  // The values of the final response's Set-Cookie headers whose cookies the store keeps, in
  // order.
  std::vector<std::string> SetCookies() const;
  // The names of the final response's cookies that the store refuses for their length.
  std::vector<std::string> RefusedCookies() const;
  // The next bytes of the body; 0 at its end, after a failure or a stop.
  std::size_t Read(void* buffer, std::size_t capacity);
  // True once the exchange has failed: a body that Read ended early (cut, reset, a stated
  // length not reached, bad encoding, a time-out or a stop) rather than at its end.
  bool Failed() const { return failed_ || broken_; }
  // True once Read has failed for the body's encoding: one it does not know, or corrupt data.
  bool Undecodable() const { return undecodable_; }
  // True when Start failed because the redirects went on past the limit.
  bool TooManyRedirects() const { return too_many_redirects_; }
  // True when Start failed because the peer's certificate was refused; Error says why.
  bool CertificateRefused() const { return certificate_refused_; }
  // Why the last Start failed to reach an answer; kNone when it did not fail so.
  HttpReachFailure ReachFailure() const { return reach_failure_; }
  // Why the last Start or Read failed (libcurl's text or ours); empty when none did.
  const std::string& Error() const { return error_; }
  void Close();

 private:
  struct Spares;
  static Spares& ThreadSpares();
  // Calls visit(container, the thread's spare of it) for each container of the exchange.
  template <typename Visit>
  void WithSpares(Visit visit);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* self);
  static int OnPrereq(void* self, char*, char*, int, int);
  static int OnProgress(void* self, std::int64_t, std::int64_t, std::int64_t ultotal,
                        std::int64_t ulnow);
  std::vector<std::string> HeaderValues(std::string_view name) const;
  // Makes the pending header block the final response's and indexes its fields.
  void TakeFinalHeaders();
  bool HeadersIn() const { return headers_final_; }
  bool BodyHeld() const { return body_pos_ < body_.size(); }
  // Hands out the held body bytes, decoded when the body is encoded.
  std::size_t TakeBody(char* out, std::size_t capacity);
  // At the end of the body: a compressed stream that has not ended fails the exchange.
  std::size_t EndBody();
  bool JudgeEncoding();
  // Sets the request's header lines (HTTPHEADER), which stay in use until Close.
  void SetHeaders();
  // Runs the transfer until `ready` holds, it ends or a limit is hit; returns ready().
  bool Drive(bool (HttpTransfer::*ready)() const);
  void Fail(const std::string& why);
  void Touch();
  void Count(std::size_t bytes);
  // False once a finished window brought fewer bytes than the slowest rate asks.
  bool FastEnough();

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  // The request's own header lines, each ended by a NUL, and libcurl's list of them. The
  // agent, the referrer and the encodings asked for go here rather than through their own
  // options, which libcurl formats twice, a byte at a time, for every request.
  std::string header_text_;
  std::vector<curl_slist> header_nodes_;
  HttpRequestSpec spec_;
  std::string headers_;        // the header block being received, then the final one
  struct Field {
    std::size_t name_at, name_len, value_at, value_len;  // in headers_, the value trimmed
  };
  std::vector<Field> fields_;  // the final block's header fields, in order
  std::string pending_;        // the raw block, kept apart until it is judged final
  bool pending_location_ = false;  // the block has a Location header
  int status_ = 0;
  int redirects_ = 0;
  bool headers_final_ = false;
  bool connecting_ = true;     // no request sent on the current connection yet
  bool upload_done_ = true;
  bool paused_ = false;
  bool moved_ = false;         // bytes came or went in this run of libcurl
  bool done_ = false;
  bool failed_ = false;
  bool broken_ = false;            // libcurl ended the transfer with an error
  bool certificate_refused_ = false;
  bool ended_at_headers_ = false;  // we ended a transfer whose answer has no body to follow
  bool too_many_redirects_ = false;
  HttpReachFailure reach_failure_ = HttpReachFailure::kNone;
  bool encoding_judged_ = false;
  bool undecodable_ = false;
  std::unique_ptr<ContentDecoder> decoder_;  // null while the body is not encoded
  char error_buffer_[256] = {};    // libcurl's detailed reason (CURLOPT_ERRORBUFFER)
  std::string body_;           // received and not yet read
  std::size_t body_pos_ = 0;
  std::uint64_t last_activity_ms_ = 0;
  std::uint64_t window_start_ms_ = 0;  // process clock
  std::uint64_t window_bytes_ = 0;
  std::string error_;
};
