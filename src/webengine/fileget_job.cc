#include "webengine/fileget_job.h"

#include <cstring>
#include <memory>

#include "netenginer/zt/clock.h"
#include "platform/os/shell_utils.h"
#include "store/io_controller.h"
#include "store/save_name.h"
#include "webengine/download_limits.h"
#include "webengine/download_type.h"
#include "webengine/webjob_speed.h"

namespace {
// Bytes gathered from the reads before they go to the download writer in one write; also the
// most of a body's head that the judgement of its type waits for.
constexpr std::uint32_t kWriteBatch = 32768;
}  // namespace

// One response as the job reads it.
struct FileGetJobService::Fetch {
  std::uint32_t stated = 0;
  std::uint64_t start_ms = 0;
  DownloadLimits limits;
  std::string content_type;
  JobStatusRecord status;
  FetchProgress progress;
  bool reported = false;
  std::uint32_t total = 0;
  bool broken = false;
  bool error_page_length = false;  // kept only when its bytes show a picture
  DownloadType type;
  Outcome outcome = Outcome::kDropped;
  // Why an early stop, a refusal or a drop stored nothing (the other outcomes say it alone).
  DownloadFailure failure = DownloadFailure::kIncomplete;
  std::shared_ptr<qorMemFiller> filler;
  std::string name;
  int slot = -1;
  int write_error = 0;  // the errno of a disk that refused the file
  // Reads reach the writer in batches: each write takes the process-wide I/O lock, and one
  // per small read would have the parallel downloads queue on it.
  std::uint32_t batched = 0;
  char batch[kWriteBatch];
};

FileGetJobService::FileGetJobService(qorMessager* messenger, const char* url, const char* user,
                                     const char* password, std::uint32_t kind, const char* extra)
    : WebjobService(messenger, url, user, password, kind, extra) {}

// A file that the disk refused (full, read-only, its folder gone) is said once with the reason
// and not fetched again: another attempt would meet the same disk.
void FileGetJobService::SayWriteFailure(int error) {
  Text(_DOWNLOAD_TEXT, kCannotStore, std::strerror(error), shown_url_.c_str());
}

void FileGetJobService::Judge(std::uint32_t serial) {
  // Not zeroed: the write batch is read only as far as it was filled.
  auto f = std::make_unique_for_overwrite<Fetch>();
  BeginFetch(serial, *f);
  if (!StatusAccepted(_DOWNLOAD_TEXT, "Status %d: Data %s")) {
    size_ = 0;
    return;
  }
  if (const DownloadFailure why = StoppedByStatedLength(*f); why != DownloadFailure::kNone) {
    f->failure = why;
    return Settle(Outcome::kStoppedEarly, *f);
  }
  f->filler = qorIOController::instance()->filler();
  if (!f->filler) return Settle(Outcome::kUnstorable, *f);
  if (!ReadBody(*f)) return Settle(f->outcome, *f);
  Settle(Conclude(*f), *f);
}

void FileGetJobService::BeginFetch(std::uint32_t serial, Fetch& f) {
  char header_block[1024] = {};
  transport_->RawHeaders(header_block, sizeof header_block);
  headers_ = header_block;
  f.start_ms = zt::NowMs();
  f.stated = transport_->ContentLength();
  f.limits = GetDownloadLimits();
  f.content_type = transport_->ContentType();
  f.status.serial = serial;
  f.status.state = failed_before_ ? 1 : 0;
  CopyField(f.status.url, sizeof f.status.url, url_);
  WebjobSpeedDetecter::instance()->add(static_cast<std::int32_t>(headers_.size()));
}

// The site's page for a file that is gone and files outside the size limits are told by their
// stated length (a tiny one tells nothing). Error pages have a length of their own too, but so
// have small pictures (icons): there the body's first bytes decide.
DownloadFailure FileGetJobService::StoppedByStatedLength(Fetch& f) {
  const std::uint32_t stated = f.stated;
  if (stated <= 10) return DownloadFailure::kNone;
  const DownloadLimits& limits = f.limits;
  const std::int32_t signed_stated = static_cast<std::int32_t>(stated);
  if (limits.magic_length >= 0 && signed_stated == limits.magic_length) {
    Text(_DOWNLOAD_TEXT, "URL失效转向: %s", shown_url_.c_str());
    return DownloadFailure::kUnreachable;
  }
  if (signed_stated < limits.min_size) {
    Text(_DOWNLOAD_TEXT, "Too small (%u bytes stated, the least kept is %d): Data %s", stated, limits.min_size,
         shown_url_.c_str());
    return DownloadFailure::kTooSmall;
  }
  if (signed_stated > limits.max_size) {
    Text(_DOWNLOAD_TEXT, "Too large (%u bytes stated, the most kept is %d): Data %s", stated, limits.max_size,
         shown_url_.c_str());
    return DownloadFailure::kTooLarge;
  }
  f.error_page_length = stated >= 1024 && stated <= 2048;
  return DownloadFailure::kNone;
}

// The read loop: false when it stopped on a finding (f.outcome), true at the end of the body
// or at a cut.
bool FileGetJobService::ReadBody(Fetch& f) {
  f.status.kind = kind_;
  f.status.stated = f.stated;
  f.progress.Begin(f.start_ms);
  bool allowance = true;
  while (!Cut()) {
    // Each read lands in the write batch itself, which is flushed first when it has no room
    // left for a whole block.
    if (f.batched + kJobReadBlock > kWriteBatch && !Flush(f)) return false;
    const std::uint32_t n = transport_->Read(f.batch + f.batched, kJobReadBlock);
    if (n == 0) {
      if (!allowance || f.total >= f.stated) break;
      allowance = false;
      NETLOG(3, "ZeroRead[" << f.total << ":" << f.stated << "]...for retry[0] " << f.name);
      continue;
    }
    allowance = true;
    WebjobSpeedDetecter::instance()->add(static_cast<std::int32_t>(n));
    if (std::uint64_t{f.total} + n > static_cast<std::uint64_t>(f.limits.max_size)) {
      Text(_DOWNLOAD_TEXT, "Too large (over the most kept, %d bytes): Data %s", f.limits.max_size, shown_url_.c_str());
      f.outcome = Outcome::kTooBig;
      return false;
    }
    f.batched += n;
    f.total += n;
    if (!Place(f, false)) return false;
    if (f.slot >= 0) ReportProgress(f);
  }
  return true;
}

bool FileGetJobService::Place(Fetch& f, bool whole) {
  if (f.slot >= 0) return true;
  if (!f.type.decided) {
    f.type = JudgeDownloadType(url_, std::string_view(f.batch, f.batched), f.content_type, whole);
    if (!f.type.decided) return true;
  }
  if (f.error_page_length && !f.type.by_bytes) {
    Text(_DOWNLOAD_TEXT, "URL已经失效: %s", shown_url_.c_str());
    f.outcome = Outcome::kStoppedEarly;
    f.failure = DownloadFailure::kUnreachable;
    return false;
  }
  if (!f.type.refusal.empty()) {
    f.outcome = Outcome::kRefused;
    f.failure = DownloadFailure::kNotPicture;
    return false;
  }
  std::string folder;
  if (MakeSaveName(url_.c_str(), f.name, folder, f.type.suffix))
    f.slot = f.filler->openDownload(PathJoin(folder.c_str(), f.name.c_str()), url_.c_str());
  if (f.slot < 0) {
    f.outcome = Outcome::kUnstorable;
    return false;
  }
  CopyField(f.status.name, sizeof f.status.name, f.name);
  CopyField(f.status.folder, sizeof f.status.folder, folder);
  return true;
}

bool FileGetJobService::Flush(Fetch& f) {
  if (!Place(f, true)) return false;
  if (f.batched > 0) f.filler->write(f.batch, f.batched, f.slot);
  f.batched = 0;
  return true;
}

// The first report goes out once the file has its name, the later ones once a second.
void FileGetJobService::ReportProgress(Fetch& f) {
  const std::uint64_t now = zt::NowMs();
  if (f.reported && now - f.progress.last_ms <= 1000) return;
  f.progress.Update(f.status, f.total, now, f.reported ? now - f.progress.last_ms : 1);
  f.reported = true;
  NETLOG(5, "download status <" << serial_ << " " << f.status.percent);
  SendProgress(f.status, _WEBJOB_STATUS);
}

// The body has ended: a read cut short by the cut flag or by a failed transfer is never kept,
// even without a stated length; a whole one is kept when it is large enough and may be stored.
FileGetJobService::Outcome FileGetJobService::Conclude(Fetch& f) {
  f.broken = transport_->ReadFailed();
  if (f.broken && NoteFailedRead(_DOWNLOAD_TEXT, "Data")) return Outcome::kRefused;
  if (f.broken || Cut() || f.total < f.stated) return Outcome::kDropped;
  if (static_cast<std::int64_t>(f.total) < f.limits.min_size) {
    f.failure = f.total == 0 ? DownloadFailure::kEmpty : DownloadFailure::kTooSmall;
    if (f.total == 0) Text(_DOWNLOAD_TEXT, "Empty: Data %s", shown_url_.c_str());
    else
      Text(_DOWNLOAD_TEXT, "Too small (%u bytes, the least kept is %d): Data %s", f.total, f.limits.min_size,
           shown_url_.c_str());
    return Outcome::kDropped;
  }
  const bool named = f.slot >= 0;
  if (!Flush(f)) return f.outcome;
  if (!named) ReportProgress(f);  // a file shorter than the bytes that name it
  NETLOG(3, "Close File: [" << f.total << "] " << f.name << " for " << shown_url_);
  return f.filler->close(f.slot, &f.write_error) ? Outcome::kStored : Outcome::kWriteFailed;
}

DownloadFailure FileGetJobService::FailureOf(Outcome outcome, const Fetch& f) {
  switch (outcome) {
    case Outcome::kStored:
      // Only a task without a smallest size keeps an empty file, which the loop counts as failed.
      return f.total != 0 ? DownloadFailure::kNone : DownloadFailure::kEmpty;
    case Outcome::kUnstorable:
    case Outcome::kWriteFailed: return DownloadFailure::kNotStored;
    case Outcome::kTooBig: return DownloadFailure::kTooLarge;
    case Outcome::kStoppedEarly:
    case Outcome::kRefused:
    case Outcome::kDropped: break;
  }
  return f.failure;
}

void FileGetJobService::Settle(Outcome outcome, const Fetch& f) {
  size_ = f.total;
  failure_ = FailureOf(outcome, f);
  switch (outcome) {
    case Outcome::kStored:
      result_ = 1;
      attempts_left_ = 0;
      return;
    case Outcome::kStoppedEarly:
    case Outcome::kUnstorable:
      result_ = outcome == Outcome::kStoppedEarly ? 1 : 0;
      size_ = 0;  // nothing was stored, whatever an earlier attempt read
      attempts_left_ = 0;
      return;
    case Outcome::kWriteFailed:
      // The writer could not put the file on disk; nothing was stored. A refusal of the disk
      // itself ends the job, since another attempt would meet the same disk.
      result_ = 0;
      failed_before_ = true;
      if (f.write_error) {
        SayWriteFailure(f.write_error);
        attempts_left_ = 0;
      }
      return;
    case Outcome::kRefused:
    case Outcome::kTooBig:
    case Outcome::kDropped:
      break;
  }
  result_ = 0;
  if (!f.type.refusal.empty())
    Text(_DOWNLOAD_TEXT, "Not a picture (%s): Data %s", f.type.refusal.c_str(), shown_url_.c_str());
  Text(_DOWNLOAD_TEXT, "Delete File: Data %s", shown_url_.c_str());
  NETLOG(3, "Delete File: [" << f.total << "] " << f.name << " for " << shown_url_);
  if (f.slot >= 0) f.filler->remove(f.slot);
  failed_before_ = true;
  if (outcome != Outcome::kDropped || JobNearMiss(f.total, f.stated, f.broken)) attempts_left_ = 0;
}

void FileGetJobService::run() {
  JobResultRecord record;
  record.serial = static_cast<std::uint32_t>(NextJobSerial());
  FillRecord(record);
  Report(_DOWNLOAD_BEG, &record, 0);
  headers_.clear();
  if (transport_) {
    transport_->SetTimeouts(8000, 10000, 10000);
    transport_->SetConnectRetry(1000, 3);
    transport_->SetBufferSize(65536);
  }
  RunAttempts(
      Attempts{3, "Waitting[%d]...for retry[%d] Data %s", "download interrupt <", _DOWNLOAD_TEXT},
      [&] {
        failure_ = DownloadFailure::kUnreachable;  // until a response is judged
        return ConnectToUrl();
      },
      [&] {
        std::string path = transport_->RequestPath();
        return transport_->Request(path.c_str(), 0, extra_.empty() ? nullptr : extra_.c_str());
      },
      [&] { Judge(record.serial); });
  FillRecord(record);
  record.ok = result_;
  record.headers = headers_.c_str();
  record.data = nullptr;
  record.size = size_;
  record.finished = 1;
  if (failed_before_ && result_ != 0) Text(_DOWNLOAD_TEXT, "Retry Success: Data %s", shown_url_.c_str());
  // A cut that comes once the file is stored (a stop during its write to disk) leaves it
  // stored: it is reported as such, so that it goes into the history, and not queued again.
  const bool stored = result_ != 0 && size_ != 0;
  record.failure = static_cast<std::uint8_t>(stored ? DownloadFailure::kNone : failure_);
  if (Cut() && !stored) {
    record.ok = 0;
    record.failure = static_cast<std::uint8_t>(DownloadFailure::kIncomplete);
    Text(_DOWNLOAD_TEXT, "Cut Data : %08d %s", static_cast<int>(record.size), shown_url_.c_str());
    SendAbort(_WEBJOB_ABORT);
  }
  NETLOG(4, "download end : " << serial_);
  Report(_DOWNLOAD_END, &record, 0);
}
