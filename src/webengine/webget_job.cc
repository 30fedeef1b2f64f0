/*
 * Runs the page job. run clears the job's buffers, sets the transport's limits and hands
 * RunAttempts the connect, request and judging steps. Judge reads one response into data_, growing
 * it through Grow up to kMaxPageBytes, then sets result_, failed_before_ and attempts_left_.
 * TakeUtf16Page may replace a complete page with UTF-8 text. run then fills the end record with
 * pointers into the job's own buffers.
 */
#include "webengine/webget_job.h"

#include <cstring>

#include "netenginer/zt/clock.h"
#include "webengine/page_text.h"
#include "webengine/webjob_speed.h"

namespace {

// A first buffer takes the stated length plus 32 when that lies from here up to kStatedCeiling:
// stated 100000 gives 100032; stated 0 or 6 MB gives 76800.
constexpr std::uint64_t kFirstCapacity = 76800;
constexpr std::uint64_t kStatedCeiling = 0x500000;  // stated lengths of 5 MB and more are not trusted
constexpr std::uint32_t kGrowStep = 51200;

}  // namespace

WebGetJobService::WebGetJobService(qorMessager* messenger, const char* url, const char* user,
                                   const char* password, std::uint32_t kind, const char* extra)
    : WebjobService(messenger, url, user, password, kind, extra) {}

// need is summed in 64 bits, so received_ plus more cannot wrap. A need equal to the capacity
// still grows, which keeps a byte free for the terminating zero. Example: capacity 76800, received
// 76000, more 1000: need 77000, grown 128000.
bool WebGetJobService::Grow(std::uint32_t more, std::uint64_t limit) {
  std::uint64_t need = static_cast<std::uint64_t>(received_) + more;
  if (need > limit) return false;
  if (need < capacity_) return true;
  std::uint64_t grown = static_cast<std::uint64_t>(capacity_) + kGrowStep;
  while (grown <= need) grown += kGrowStep;
  auto bigger = std::make_unique<char[]>(grown);
  std::memcpy(bigger.get(), data_.get(), received_);
  data_ = std::move(bigger);
  capacity_ = static_cast<std::uint32_t>(grown);
  return true;
}

// The headers are cut to 1023 characters. A job that failed before starts its status at state 1,
// so only short progress reports go out.
void WebGetJobService::Judge(std::uint32_t serial, JobStatusRecord& status,
                             FetchProgress& progress) {
  char header_block[1024] = {};
  transport_->RawHeaders(header_block, sizeof header_block);
  headers_ = header_block;
  std::uint64_t now = zt::NowMs();
  progress.Begin(now);
  std::uint32_t stated = transport_->ContentLength();
  status = JobStatusRecord{};
  status.serial = serial;
  status.kind = kind_;
  status.state = failed_before_ ? 1 : 0;
  status.stated = stated;
  CopyField(status.url, sizeof status.url, url_);
  WebjobSpeedDetecter::instance()->add(static_cast<std::int32_t>(headers_.size()));

  // The buffer is made on the first attempt of a run and reused by later ones.
  if (!data_) {
    std::uint64_t cap = static_cast<std::uint64_t>(stated) + 32;
    if (cap < kFirstCapacity || cap >= kStatedCeiling) cap = kFirstCapacity;
    data_ = std::make_unique_for_overwrite<char[]>(cap);
    capacity_ = static_cast<std::uint32_t>(cap);
  }
  data_[0] = 0;
  received_ = 0;
  response_url_ = transport_->ResponseUrl();
  // A refused status returns with result_ 0, its retry decision left to StatusAccepted.
  if (!StatusAccepted(_SEARCHING_TEXT, "Status %d: Html %s")) return;
  std::uint32_t total = 0;
  bool too_big = false;
  char block[kJobReadBlock] = {};
  while (!Cut()) {
    std::uint32_t n = transport_->Read(block, kJobReadBlock);
    if (n == 0) break;
    WebjobSpeedDetecter::instance()->add(static_cast<std::int32_t>(n));
    // A page has a limit of its own: the user's largest download is a choice about pictures.
    if (!Grow(n, kMaxPageBytes)) {
      too_big = true;
      break;
    }
    std::memcpy(data_.get() + received_, block, n);
    received_ += n;
    std::memset(block, 0, n);
    total += n;
    now = zt::NowMs();
    // Progress goes out at most once a second.
    if (now - progress.last_ms > 1000) {
      progress.Update(status, total, now, now - progress.last_ms);
      NETLOG(5, "search status <" << serial_ << " " << status.percent);
      SendProgress(status, _WEBJOB_STATUS_PAGE);
    }
  }
  // A transfer that failed is never complete, whatever it read.
  const bool broken = transport_->ReadFailed();
  const bool undecodable = broken && NoteFailedRead(_SEARCHING_TEXT, "Html");
  // With no stated length any total counts: stated 0 with 5000 bytes read whole is complete; an
  // empty read is caught below.
  bool complete = total >= stated && !broken;
  data_[received_] = 0;
  content_type_ = transport_->ContentType();
  if (complete) TakeUtf16Page();
  result_ = complete && !too_big ? 1 : 0;
  if (too_big) {
    // A page beyond its limit is not fetched again.
    Text(_SEARCHING_TEXT, "FaultGet File: Data %s", shown_url_.c_str());
    failed_before_ = true;
    attempts_left_ = 0;
  } else if (total == 0 || !complete) {
    result_ = 0;
    Text(_SEARCHING_TEXT, "FaultGet File: Data %s", shown_url_.c_str());
    failed_before_ = true;
    // Further attempts stop only when the body cannot be decoded or JobNearMiss says so.
    if (undecodable || JobNearMiss(total, stated, broken)) attempts_left_ = 0;
  } else {
    attempts_left_ = 0;  // a whole page, whatever its length
  }
}

// When the conversion fails, the buffer stays as read. The buffer is replaced only when the text
// and its terminating zero do not fit.
void WebGetJobService::TakeUtf16Page() {
  std::string text;
  if (!Utf16PageToUtf8(std::string_view(data_.get(), received_), &text, &content_type_)) return;
  if (text.size() >= capacity_) {
    data_ = std::make_unique<char[]>(text.size() + 1);
    capacity_ = static_cast<std::uint32_t>(text.size() + 1);
  }
  std::memcpy(data_.get(), text.data(), text.size());
  received_ = static_cast<std::uint32_t>(text.size());
  data_[received_] = 0;
}

// With an empty URL nothing is fetched, but the end record is still filled and reported. Each run
// takes a new serial and starts with no buffer, so Judge allocates afresh.
void WebGetJobService::run() {
  JobResultRecord record;
  if (!url_.empty()) {
    record.serial = static_cast<std::uint32_t>(NextJobSerial());
    FillRecord(record);
    Report(_SEARCHING_BEG, &record, 0);
    Text(_SEARCHING_TEXT, "Beg Html : %s", shown_url_.c_str());
    headers_.clear();
    data_.reset();
    received_ = 0;
    capacity_ = 0;
    if (transport_) {
      transport_->SetTimeouts(8000, 8000, 30000);
      transport_->SetConnectRetry(1000, 3);
      transport_->SetBufferSize(65536);
    }
    JobStatusRecord status;
    FetchProgress progress;
    RunAttempts(
        Attempts{8, "Waitting[%d]...for retry[%d] Html %s", "search interrupt <", _SEARCHING_TEXT},
        [&] { return ConnectToUrl(); },
        [&] {
          std::string path = transport_->RequestPath();
          return transport_->Request(path.c_str(), 0, nullptr);
        },
        [&] { Judge(record.serial, status, progress); });
  }
  FillRecord(record);
  // A page that a redirect brought from elsewhere is the loop's base at its own address, so
  // its links resolve where the page really lies.
  if (JobUrlAcceptable(response_url_)) {
    CopyField(record.url, sizeof record.url, response_url_);
    record.whole_url = response_url_.c_str();
  }
  record.ok = result_;
  record.headers = headers_.c_str();
  // These pointers lead into the job and hold only while the end report is handled.
  record.data = data_.get();
  record.content_type = content_type_.c_str();
  record.size = received_;
  record.finished = 1;
  if (failed_before_ && result_ != 0) Text(_SEARCHING_TEXT, "Retry Success: Data %s", shown_url_.c_str());
  // A cut job reports failure and sends its request back so it can be queued again.
  if (Cut()) {
    record.ok = 0;
    Text(_SEARCHING_TEXT, "Cut Html : %s", shown_url_.c_str());
    SendAbort(_WEBJOB_ABORT_PAGE);
  }
  NETLOG(4, "search end : " << serial_);
  Report(_SEARCHING_END, &record, 0);
  Text(_SEARCHING_TEXT, "End Html : %d %s", static_cast<int>(record.size), shown_url_.c_str());
}
