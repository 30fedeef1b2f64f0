#pragma once
// The client through which every web job fetches (`WebjobServiceImpl`), the process-wide
// network mode that decides which client a new job gets, and the table of client makers.
// The web and local-folder clients are in the table from the start; a later client (the
// emulated network) registers its maker, and its set-up hook runs whenever its mode is set.
//
// Threads: one client serves one job on that job's thread. The mode and the delay are set on
// the user-interface thread before a search's jobs exist and read by job threads without a
// lock (atomics). The table has its own lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webengine/transport/net_mode.h"

class WebjobServiceImpl {
 public:
  virtual ~WebjobServiceImpl() = default;
  virtual void SetTimeouts(std::uint32_t send_ms, std::uint32_t receive_ms,
                           std::uint32_t connect_ms) = 0;
  virtual void SetConnectRetry(std::uint32_t backoff_ms, std::uint32_t retries) = 0;
  virtual void SetBufferSize(std::uint32_t bytes) = 0;
  // Why this client can never fetch the address, in words for the search log ("only http and
  // https are fetched"); empty when it may. A job asks before its first attempt.
  virtual std::string AddressRefusal(const char* /*url*/) { return {}; }
  // Prepares a connection to the address (a URL, a host, or a local path); null user or
  // password: none given.
  virtual bool Connect(const char* url, const char* user, const char* password,
                       const char* agent) = 0;
  // method 0 GET, 1 form POST, 2 multipart form POST of the arguments added.
  virtual bool Request(const char* path, std::uint32_t method, const char* referrer) = 0;
  virtual std::string RequestPath() = 0;
  // The response's header lines as one zero-terminated text; 0 and the buffer untouched
  // when they do not fit or there is no response.
  virtual std::uint32_t RawHeaders(char* buffer, std::uint32_t capacity) = 0;
  virtual std::uint32_t ContentLength() = 0;
  // The next block of the body; 0 at the end and on any failure.
  virtual std::uint32_t Read(void* buffer, std::uint32_t capacity) = 0;
  virtual void Close() = 0;
  virtual void ClearPostArgs() = 0;
  virtual void AddPostArg(const char* name, const char* value) = 0;
  virtual std::uint32_t QuerySetCookie(char* buffer, std::uint32_t capacity,
                                       std::uint32_t index) = 0;
  // The address the response came from when a redirect led there; empty when it came from
  // the address requested (the emulated and the local clients never redirect).
  virtual std::string ResponseUrl() { return {}; }
  // The response's status code; 0 from a client that speaks no HTTP (the emulated and the
  // local clients), whose answers have no status to hold against them.
  virtual std::uint32_t Status() { return 0; }
  // The response's Content-Type value; empty when it sent none.
  virtual std::string ContentType() { return {}; }
  // True when the last Read returned 0 because the transfer failed (cut, reset, a stated
  // length not reached, bad encoding, a time-out) rather than at the end of the body.
  virtual bool ReadFailed() { return false; }
  // Why the last Read failed, as the search log says it ("too slow: ..."); empty when it did
  // not fail or the client cannot say.
  virtual std::string ReadFailure() { return {}; }
  // True when the body failed for its encoding (one the client does not know, or corrupt
  // data): another attempt would fare no better.
  virtual bool BodyUndecodable() { return false; }
  // True when the last Request failed because its redirects went on past the limit (or in a
  // loop).
  virtual bool TooManyRedirects() { return false; }
  // The wait the response asks for before the next request (Retry-After), in milliseconds;
  // -1 when it asks for none.
  virtual std::int64_t RetryAfterMs() { return -1; }
  // Why the last Request failed, when it failed because the peer's certificate was refused;
  // empty otherwise.
  virtual std::string CertificateRefusal() { return {}; }
  // Why the last Request reached no answer, as the search log says it ("Cannot connect
  // (connection refused)"); empty when it did, failed otherwise, or the client cannot say.
  virtual std::string ReachFailure() { return {}; }
  // The names of the response's cookies that the cookie store refused (too long to keep);
  // QuerySetCookie does not count them.
  virtual std::vector<std::string> RefusedCookies() { return {}; }
};

// Raised by the search loop's stop and close, lowered by start and resume: while it is up no
// job starts an attempt or a wait, reads stop, and a web request in flight fails.
extern std::atomic<unsigned char> JobCutFlag;

using TransportMaker = std::function<std::unique_ptr<WebjobServiceImpl>()>;

// Puts `make` in the table for `mode` (an empty maker removes it) and returns the maker it
// replaces; `on_select` (may be empty) runs every time SetNetMode selects the mode.
TransportMaker RegisterTransport(std::uint32_t mode, TransportMaker make,
                                 std::function<void()> on_select = {});

void SetNetMode(std::uint32_t mode, std::uint32_t delay_ms);
std::uint32_t GetNetMode();
// Sleeps the request delay (when not 0) on the thread layer's interruptible sleep;
// zt::Interrupted reaches the caller.
void NetModeDelay();
// A client of the current mode, or null when the mode has none.
std::unique_ptr<WebjobServiceImpl> MakeTransport();
