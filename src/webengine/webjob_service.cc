/*
 * The shared base of the web jobs. The constructor fixes a job's URLs, retry waits and options;
 * Report and Text pass records and lines to the messenger. StatusAccepted, NoteFailedRequest and
 * NoteFailedRead judge a transfer and set result_, failed_before_, attempts_left_ and
 * asked_wait_ms_, which RetryWait uses. The credential host is shared by all jobs through a mutex.
 * FetchProgress turns byte counts into speed, time left and percent.
 */
#include "webengine/webjob_service.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <mutex>

#include "netenginer/thread_rand.h"
#include "netenginer/wide_text.h"
#include "store/save_name.h"
#include "webengine/transport/split_url.h"

namespace {

struct CredentialHost {
  std::mutex lock;
  std::string host;
};

// Built on the first call and never deleted.
CredentialHost& TheCredentialHost() {
  static CredentialHost* h = new CredentialHost;  // read by pool threads until exit
  return *h;
}

std::string Hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

}  // namespace

// capacity must be at least 1. Copies at most capacity-1 bytes, fewer when that byte is inside a
// character, and zeroes the rest so the whole block is defined: a 400-byte URL in a 320-byte field
// keeps at most 319 bytes.
void CopyField(char* field, std::size_t capacity, const std::string& text) {
  const std::size_t n = Utf8CutLength(text.data(), text.size(), capacity - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, capacity - n);
}

bool JobUrlAcceptable(const std::string& url) {
  return !url.empty() && url.size() <= kJobUrlLongest;
}

void SetJobCredentialHost(const std::string& host) {
  CredentialHost& c = TheCredentialHost();
  std::lock_guard<std::mutex> guard(c.lock);
  c.host = host;
}

std::string JobCredentialHost() {
  CredentialHost& c = TheCredentialHost();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.host;
}

// Null strings become empty. Each retry wait is a random 1250 to 3249 ms, and the options stay
// 0xFF bytes until SetOptions.
WebjobService::WebjobService(qorMessager* messenger, const char* url, const char* user,
                             const char* password, std::uint32_t kind, const char* extra)
    : kind_(kind),
      messenger_(messenger),
      url_(url ? url : ""),
      extra_(extra ? extra : ""),
      user_(user ? user : ""),
      password_(password ? password : "") {
  serial_ = NextJobSerial();
  for (std::uint32_t& w : waits_) w = static_cast<std::uint32_t>(ThreadRand_Next() % 2000 + 1250);
  std::memset(options_, 0xFF, sizeof options_);
  // A login URL may carry the login in its query; any URL may carry one before its host.
  bool login = JobKindOf(kind_) == _JOB_LOGIN;
  // shown_url_ is what the texts show; records carry the whole URL, except for a login job, which
  // carries its display form.
  shown_url_ = login ? UrlForDisplay(url_) : UrlWithoutUserInfo(url_);
  record_url_ = login ? shown_url_ : url_;
  transport_ = MakeTransport();
  NETLOG(4, "Create WebjoSerrvice<" << serial_ << ">: [0x" << Hex(kind_) << "] " << shown_url_);
}

WebjobService::~WebjobService() {
  NETLOG(3, "Destroy WebjobService<" << serial_ << ": [0x" << Hex(kind_) << "] " << shown_url_);
}

void WebjobService::SetOptions(const std::uint8_t* options) {
  if (options) std::memcpy(options_, options, sizeof options_);
}

// Credentials go only to a host equal, ignoring case, to the one set by SetJobCredentialHost; else
// the connection is made without them, and a password of kNoLogin is sent as null.
bool WebjobService::ConnectToUrl() {
  const char* user = nullptr;
  const char* password = nullptr;
  if (user_ != kNoLogin && !user_.empty()) {
    const std::string host = JobCredentialHost();
    if (!host.empty() && strcasecmp(SplitUrl(url_).host.c_str(), host.c_str()) == 0) {
      user = user_.c_str();
      password = password_ == kNoLogin ? nullptr : password_.c_str();
    }
  }
  return transport_->Connect(url_.c_str(), user, password, kJobAgent);
}

// Without a messenger nothing is sent and 0 is returned.
int WebjobService::Report(std::uint32_t code, const void* p1, MsgParam p2) {
  if (!messenger_) return 0;
  return messenger_->handlemessage(code, reinterpret_cast<MsgParam>(p1), p2);
}

void WebjobService::Text(std::uint32_t code, const char* format, ...) {
  char line[kReportTextBytes] = {};
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the full length; a longer line is cut on a character boundary and the rest
  // zeroed.
  if (n >= static_cast<int>(sizeof line)) {
    std::size_t keep = Utf8CutLength(line, static_cast<std::size_t>(n), sizeof line - 1);
    std::memset(line + keep, 0, sizeof line - keep);
  }
  Report(code, line, 0);
}

void WebjobService::FillRecord(JobResultRecord& r) const {
  r.kind = kind_;
  std::memcpy(r.options, options_, sizeof r.options);
  CopyField(r.url, sizeof r.url, record_url_);
  // This pointer leads into the job, so it holds only as long as the job does.
  r.whole_url = record_url_.c_str();
}

void WebjobService::SendAbort(std::uint32_t code) {
  AddServiceRequest again;
  again.url = url_;
  again.extra = extra_;
  again.kind = kind_;
  // options points into the job; it holds while Report runs.
  again.options = options_;
  Report(code, &again, 0);
}

// The first report carries the texts under the caller's code; every later one is the short form.
// Both mark the record as sent.
void WebjobService::SendProgress(JobStatusRecord& r, std::uint32_t long_code) {
  if (r.state == 0)
    Report(long_code, &r, 0);
  else
    Report(_WEBJOB_STATUS, &r, 1);  // the receiver reads the number fields only
  r.state = 1;
}

// No status (0) and any 2xx pass. 404 and 410 end the retries; 429 and 5xx take the server's asked
// wait for RetryWait.
bool WebjobService::StatusAccepted(std::uint32_t text_code, const char* format) {
  std::uint32_t status = transport_->Status();
  if (status == 0 || (status >= 200 && status < 300)) return true;
  result_ = 0;
  failed_before_ = true;
  Text(text_code, format, static_cast<int>(status), shown_url_.c_str());
  if (status == 404 || status == 410) attempts_left_ = 0;
  if (status == 429 || (status >= 500 && status < 600)) asked_wait_ms_ = transport_->RetryAfterMs();
  return false;
}

bool WebjobService::RefusedAddress(std::uint32_t text_code) {
  if (!transport_) return false;
  const std::string why = transport_->AddressRefusal(url_.c_str());
  if (why.empty()) return false;
  Text(text_code, "Cannot fetch (%s): %s", why.c_str(), shown_url_.c_str());
  return true;
}

// Too many redirects and a refused certificate end the retries; a reach failure is reported once
// per distinct reason in a job.
void WebjobService::NoteFailedRequest(std::uint32_t text_code) {
  if (transport_->TooManyRedirects()) {
    Text(text_code, "Too many redirects: %s", shown_url_.c_str());
    attempts_left_ = 0;
    return;
  }
  std::string why = transport_->CertificateRefusal();
  if (!why.empty()) {
    Text(text_code, "Certificate refused: %s (%s)", shown_url_.c_str(), why.c_str());
    attempts_left_ = 0;
    return;
  }
  why = transport_->ReachFailure();
  if (why.empty() || std::find(reach_failures_said_.begin(), reach_failures_said_.end(), why) !=
                         reach_failures_said_.end())
    return;
  reach_failures_said_.push_back(why);
  Text(text_code, "%s: %s", why.c_str(), shown_url_.c_str());
}

// A cut job reports nothing and returns false.
bool WebjobService::NoteFailedRead(std::uint32_t text_code, const char* what) {
  if (Cut()) return false;
  const bool undecodable = transport_->BodyUndecodable();
  const std::string why = transport_->ReadFailure();
  if (!why.empty())
    Text(text_code, undecodable ? "Cannot decode (%s): %s %s" : "Transfer cut (%s): %s %s", why.c_str(), what,
         shown_url_.c_str());
  return undecodable;
}

void WebjobService::NoteRefusedCookies(std::uint32_t text_code) {
  for (const std::string& name : transport_->RefusedCookies())
    Text(text_code, "Cookie refused (too long to keep): %s %s", name.c_str(), shown_url_.c_str());
}

// The wait is picked by attempts_left_ modulo 10; a longer asked wait replaces it, capped at the
// longest wait. Example: picked 2000, asked 5000, longest 3100 gives 3100; asked 2500 gives 2500.
std::uint32_t WebjobService::RetryWait() const {
  std::uint32_t w = waits_[attempts_left_ % 10];
  if (asked_wait_ms_ <= static_cast<std::int64_t>(w)) return w;
  std::uint32_t longest = 0;
  for (std::uint32_t each : waits_) longest = each > longest ? each : longest;
  return asked_wait_ms_ < static_cast<std::int64_t>(longest) ? static_cast<std::uint32_t>(asked_wait_ms_)
                                                              : longest;
}

// Elapsed 0 counts as 1 ms. Time left uses the average since the start: start 0, now 4000, total
// 1000 and stated 5000 give 4 ms per byte, 16 seconds left and 20 percent. Without a stated length
// these two keep their values.
void FetchProgress::Update(JobStatusRecord& r, std::uint32_t total, std::uint64_t now,
                           std::uint64_t elapsed_ms) {
  if (elapsed_ms == 0) elapsed_ms = 1;
  r.received = total;
  r.speed = static_cast<double>(total - last_total) / static_cast<double>(elapsed_ms);
  if (r.stated != 0 && total != 0) {
    double per_byte = static_cast<double>(now - start_ms) / static_cast<double>(total);
    double left = total >= r.stated ? 0.0 : static_cast<double>(r.stated - total) * per_byte;
    r.seconds_left = static_cast<std::uint32_t>(left / 1000.0);
    r.percent = static_cast<std::uint32_t>(static_cast<std::uint64_t>(total) * 100 / r.stated);
  }
  last_ms = now;
  last_total = total;
}
