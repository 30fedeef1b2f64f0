#pragma once
// The small HTTP and HTTPS client of the web jobs, over the process's HTTP layer: a connect
// splits the address and checks it, a request sends a GET or a form POST and waits for the
// final response's headers, and the caller then reads the headers, the stated length, the
// Set-Cookie headers and the body. Cookies are the HTTP layer's business: a login's cookies
// go with every later request of the process.
//
// A request fails when the job's cut flag is raised or the calling thread is interrupted.
//
// Threads: a client is used by one job on one thread.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/inet/http_transfer.h"

struct PostArg {
  std::string name;
  std::string value;
};

enum W3Scheme : std::uint32_t { W3_FTP = 0, W3_HTTP = 1, W3_HTTPS = 2 };

// What keeps the web client from fetching an address, told before any job is made for it.
enum class W3AddressFault {
  kNone,
  kScheme,  // a scheme other than http and https ("htp://", "ftp://")
  kHost,    // no host, or one that is not a plain host name or address
  kPort,    // a port that is not a number in 1..65535
  kLength,  // a part longer than W3Client::kMaxPart
};
W3AddressFault W3AddressFaultOf(const std::string& url);
// The fault in words for the search log ("only http and https are fetched"); empty for none.
std::string W3AddressRefusal(const std::string& url);

// "name=value" joined by "&", unencoded (peers rely on the exact bytes).
std::string FormBody(const std::vector<PostArg>& args);
std::string MultipartBody(const std::vector<PostArg>& args);

class W3Client {
 public:
  static constexpr std::size_t kMaxPart = 1023;
  // A response slower than this over a window of this length fails like a time-out, so a
  // peer that trickles cannot hold a job for ever.
  static constexpr std::uint32_t kSlowestBytesPerSecond = 1024;
  static constexpr std::uint32_t kRateWindowMs = 30000;

  W3Client() = default;
  virtual ~W3Client() = default;

  // A null user or password takes the URL's own; refused when a part is longer than
  // kMaxPart, the host is not a plain host name or address, or the port is not valid.
  bool ConnectUrl(const char* url, const char* user, const char* password, const char* agent);
  virtual bool Connect(const std::string& host, std::uint32_t port, const std::string& user,
                       const std::string& password, std::uint32_t scheme_kind,
                       const std::string& agent);
  // method 0 GET, 1 form POST, 2 multipart POST; an FTP connection sends nothing.
  bool Request(const char* path, std::uint32_t method, const char* referrer);

  std::uint32_t QueryRawHeaders(char* buffer, std::uint32_t capacity) const;
  std::uint32_t QueryContentLength() const;
  std::uint32_t QuerySetCookie(char* buffer, std::uint32_t capacity, std::uint32_t index) const;
  std::uint32_t Read(void* buffer, std::uint32_t capacity);
  // The response's Content-Type header value; empty when there is none or no response.
  std::string ContentType() const { return requested_ ? transfer_.ContentType() : std::string(); }
  // Where a redirect led the last request; empty when it led nowhere.
  std::string ResponseUrl() const { return requested_ ? transfer_.FinalUrl() : std::string(); }
  // The status code of the last request's response; 0 when none was sent.
  std::uint32_t Status() const;
  // True when the body ended in a failure rather than at its end.
  bool ReadFailed() const { return requested_ && transfer_.Failed(); }
  // Why the body ended in a failure; empty when it did not.
  std::string ReadFailure() const { return ReadFailed() ? transfer_.Error() : std::string(); }
  bool BodyUndecodable() const { return requested_ && transfer_.Undecodable(); }
  // True when the last request failed on its redirects' limit.
  bool TooManyRedirects() const { return transfer_.TooManyRedirects(); }
  // Retry-After in milliseconds; -1 when the response asks for no wait.
  std::int64_t RetryAfterMs() const;
  std::vector<std::string> RefusedCookies() const {
    return requested_ ? transfer_.RefusedCookies() : std::vector<std::string>();
  }
  // Why the last request reached no answer, as the search log says it ("Cannot connect
  // (connection refused)"); empty when it did, or when it failed for another reason.
  std::string ReachFailure() const;
  // libcurl's reason when the last request failed on a refused certificate; else empty.
  std::string CertificateRefusal() const {
    return transfer_.CertificateRefused() ? transfer_.Error() : std::string();
  }
  void Close();
  void ClearPostArgs() { args_.clear(); }
  void AddPostArg(const char* name, const char* value);

  const std::string& path() const { return path_; }
  std::uint32_t scheme_kind() const { return scheme_kind_; }
  const std::string& last_error() const { return transfer_.Error(); }

  std::uint32_t send_timeout_ms = 10000;
  std::uint32_t receive_timeout_ms = 10000;
  std::uint32_t connect_timeout_ms = 10000;
  // Kept for the jobs' tunings; libcurl tries every address of a host once by itself.
  std::uint32_t connect_retries = 0;
  std::uint32_t connect_backoff_ms = 0;
  std::uint32_t buffer_size = 4096;

 protected:
  virtual bool RequestGet(const std::string& path, const std::string& referrer);
  virtual bool RequestPostForm(const std::string& path, const std::string& referrer);
  virtual bool RequestPostMultipart(const std::string& path, const std::string& referrer);

 private:
  bool Send(HttpRequestSpec spec, const std::string& path, const std::string& referrer);
  std::string UrlOf(const std::string& path) const;

  bool connected_ = false;
  bool requested_ = false;
  std::string host_;
  std::uint32_t port_ = 0;
  std::string user_, password_, agent_;
  std::string path_;
  std::uint32_t scheme_kind_ = W3_HTTP;
  std::vector<PostArg> args_;
  HttpTransfer transfer_;
};
