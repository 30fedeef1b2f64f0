#pragma once
// What the page, download and login jobs share: their fields, serial and ten retry waits, the
// loop of attempts with waits between them, the calls that report to the search loop, and the
// progress arithmetic. A job never touches the network itself: it drives the transport
// that MakeTransport gave it for the network mode in force when it was built.
//
// Threads: a job is built on the loop thread; a pool thread runs it once and then deletes it.
// It reports on its own thread; begin, end and abort reports are handled (or copied) before
// the report returns, so the records they point to may sit on the job's own stack.
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netenginer/net_log.h"
#include "netenginer/types.h"
#include "netenginer/zt/exceptions.h"
#include "netenginer/zt/thread.h"
#include "store/save_name.h"
#include "webengine/engine_codes.h"
#include "webengine/transport/transport.h"
#include "webengine/transport/w3_client.h"
#include "webengine/webjob_records.h"

// The login texts mean "none" when they are this text.
inline constexpr char kNoLogin[] = "<[*]>";
inline constexpr char kJobAgent[] = "Mozilla/4.0 (compatible; )";

// The jobs read bodies in blocks of this size.
inline constexpr std::uint32_t kJobReadBlock = 1024;

// A response that came close to its stated length without reaching it (within 1024 bytes) is
// not fetched again. A broken transfer without a stated length tells nothing of how near it
// came.
inline bool JobNearMiss(std::uint32_t total, std::uint32_t stated, bool broken) {
  if (broken && stated == 0) return false;
  std::uint32_t miss = total > stated ? total - stated : stated - total;
  return total > 0 && miss < 1024;
}

// The longest URL a job takes: the web client sends no part of an address longer than this.
inline constexpr std::size_t kJobUrlLongest = W3Client::kMaxPart;

// What the job factory accepts: a URL that is not empty and not longer than kJobUrlLongest.
// The job keeps it whole; only the records carry a copy cut to their 319 bytes.
bool JobUrlAcceptable(const std::string& url);

// The host that the search's login user and password may go to (the task's own host); the
// page and download jobs send them to no other host. Empty: to none.
void SetJobCredentialHost(const std::string& host);
std::string JobCredentialHost();

class WebjobService : public zt::Runnable {
 public:
  WebjobService(qorMessager* messenger, const char* url, const char* user, const char* password,
                std::uint32_t kind, const char* extra);
  ~WebjobService() override;
  WebjobService(const WebjobService&) = delete;
  WebjobService& operator=(const WebjobService&) = delete;

  void SetOptions(const std::uint8_t* options);

  std::int32_t serial() const { return serial_; }
  std::uint32_t kind() const { return kind_; }
  const std::string& url() const { return url_; }
  std::uint32_t wait(int i) const { return waits_[i]; }

 protected:
  struct Attempts {
    int count;                  // attempts at most
    const char* wait_format;    // "Waitting[%d]...for retry[%d] ... %s"
    const char* interrupt_log;  // "search interrupt <" and the like
    std::uint32_t text_code;
  };
  // The skeleton: per attempt connect(), then request() when connected; on a sent request
  // judge(), which may set attempts_left_ to 0; then the transport is closed and the retry
  // wait follows. Returns when the job is to end.
  template <class Connect, class Request, class Judge>
  void RunAttempts(const Attempts& a, Connect connect, Request request, Judge judge);

  static bool Cut() { return JobCutFlag.load(std::memory_order_relaxed) != 0; }
  // An address the client can never fetch is said once ("Cannot fetch (...): url") and not
  // tried: true then.
  bool RefusedAddress(std::uint32_t text_code);
  // Judges the response's status code: false (the attempt failed, with the text
  // `format` filled with the code and the URL) for any answer outside 2xx. A 404 or 410 ends
  // the job; a 429 or 5xx lets its Retry-After lengthen the next wait.
  bool StatusAccepted(std::uint32_t text_code, const char* format);
  // After a request that failed: a refused certificate, or redirects past the limit, end the
  // job with one text line that says why. A peer that could not be reached (refused, not
  // found, timed out) is said once per reason in a job, its attempts going on.
  void NoteFailedRequest(std::uint32_t text_code);
  // After a body that ended in a failure (not a cut): one text line that says why, with `what`
  // ("Data", "Html") and the URL. True when the failure lies in the body's encoding, which
  // another attempt would not mend.
  bool NoteFailedRead(std::uint32_t text_code, const char* what);
  // After a judged response: one text line for each cookie that the cookie store refused.
  void NoteRefusedCookies(std::uint32_t text_code);
  // The wait before the next attempt: the drawn one, lengthened to what the response asked
  // for, but never beyond the longest of the job's waits.
  std::uint32_t RetryWait() const;
  // Connects the transport to the job's URL with the login texts it may carry: none for
  // "<[*]>" and for any host but the credential host.
  bool ConnectToUrl();

  int Report(std::uint32_t code, const void* p1, MsgParam p2);
  // A 320-byte text line, cut on a character boundary.
  void Text(std::uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The record's kind, options and URL (the loop's base for links and caches; a login's as
  // shown), the whole URL pointing into the job.
  void FillRecord(JobResultRecord& r) const;
  void SendAbort(std::uint32_t code);
  // Progress report of a running fetch: the long form while its state is 0, then the short.
  void SendProgress(JobStatusRecord& r, std::uint32_t long_code);
  // The URL as texts and logs may show it: never with a user or password, and for a login
  // without its query.
  const std::string& shown_url() const { return shown_url_; }

  std::uint32_t kind_;
  qorMessager* messenger_;
  std::int32_t serial_;
  std::uint8_t options_[kJobOptionBytes];
  std::uint32_t waits_[10];
  std::unique_ptr<char[]> data_;
  std::string headers_;
  std::string url_;
  std::string extra_;
  std::string user_;
  std::string password_;
  std::string shown_url_;
  std::string record_url_;
  std::unique_ptr<WebjobServiceImpl> transport_;

  int attempts_left_ = 0;
  bool failed_before_ = false;
  std::uint32_t result_ = 0;  // set only by the judgement of a response
  std::int64_t asked_wait_ms_ = -1;  // what the last response asked to wait; -1: nothing
  std::vector<std::string> reach_failures_said_;
};

// The progress arithmetic of a fetch.
struct FetchProgress {
  std::uint64_t start_ms = 0;
  std::uint64_t last_ms = 0;
  std::uint32_t last_total = 0;

  void Begin(std::uint64_t now) {
    start_ms = last_ms = now;
    last_total = 0;
  }
  // Speed over `elapsed_ms` since the last report, seconds left and percent; this report
  // becomes the base of the next.
  void Update(JobStatusRecord& r, std::uint32_t total, std::uint64_t now,
              std::uint64_t elapsed_ms);
};

template <class Connect, class Request, class Judge>
void WebjobService::RunAttempts(const Attempts& a, Connect connect, Request request, Judge judge) {
  attempts_left_ = a.count;
  if (RefusedAddress(a.text_code)) return;
  while (true) {
    bool connected = false;
    bool sent = false;
    asked_wait_ms_ = -1;
    try {
      if (transport_ && !Cut()) {
        connected = connect();
        if (connected && !Cut()) {
          sent = request();
          if (!sent) NoteFailedRequest(a.text_code);
        }
      }
    } catch (const zt::Interrupted& e) {
      if (connected) transport_->Close();
      NETLOG(5, a.interrupt_log << serial_ << " " << e.what());
      connected = false;
    } catch (...) {
      if (connected) transport_->Close();
      connected = false;
    }
    if (!connected) {
      // Without a client, and outside the web, a failed connect is not worth a retry.
      if (!transport_ || GetNetMode() != NETMODE_WEB) return;
    } else {
      if (sent) {
        judge();
        NoteRefusedCookies(a.text_code);
      }
      transport_->Close();
    }
    if (attempts_left_ == 0 || Cut()) return;
    attempts_left_--;
    std::uint32_t w = RetryWait();
    Text(a.text_code, a.wait_format, static_cast<int>(w), attempts_left_, shown_url_.c_str());
    try {
      zt::Thread::sleep(w);
    } catch (const zt::Interrupted&) {
      NETLOG(2, "sleep interrupt <" << serial_);
      return;
    } catch (...) {
      NETLOG(2, "sleep exception <" << serial_);
      return;
    }
    if (attempts_left_ == 0) return;
  }
}
