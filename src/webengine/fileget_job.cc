#include "webengine/fileget_job.h"

#include <strings.h>

#include <cstring>

#include "netenginer/zt/clock.h"
#include "platform/os/shell_utils.h"
#include "store/io_controller.h"
#include "store/save_name.h"
#include "webengine/download_limits.h"
#include "webengine/webjob_speed.h"

namespace {
// Bytes gathered from the reads before they go to the download writer in one write.
constexpr std::uint32_t kWriteBatch = 32768;

// The media type of a Content-Type value is text/html (parameters and case aside).
bool IsHtmlType(const std::string& content_type) {
  std::size_t b = content_type.find_first_not_of(" \t");
  if (b == std::string::npos) return false;
  std::size_t e = content_type.find_first_of("; \t", b);
  std::string type = content_type.substr(b, e == std::string::npos ? std::string::npos : e - b);
  return strcasecmp(type.c_str(), "text/html") == 0;
}

// The bytes begin as an HTML document does: after a byte-order mark and blanks, a doctype or
// one of the document's first elements.
bool StartsAsHtml(const char* bytes, std::size_t n) {
  std::size_t i = n >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  while (i < n && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
  for (const char* start : {"<!doctype html", "<html", "<head", "<body"}) {
    std::size_t len = std::strlen(start);
    if (n - i >= len && strncasecmp(bytes + i, start, len) == 0) return true;
  }
  return false;
}
// The first bytes that decide a file's name: enough for every signature the naming knows.
constexpr std::uint32_t kHeadBytes = 8;
}  // namespace

FileGetJobService::FileGetJobService(qorMessager* messenger, const char* url, const char* user,
                                     const char* password, std::uint32_t kind, const char* extra)
    : WebjobService(messenger, url, user, password, kind, extra) {}

void FileGetJobService::Stop(std::uint32_t result) {
  result_ = result;
  size_ = 0;  // nothing was stored, whatever an earlier attempt read
  attempts_left_ = 0;
}

// A file that the disk refused (full, read-only, its folder gone) is said once with the reason
// and not fetched again: another attempt would meet the same disk.
void FileGetJobService::SayWriteFailure(int error) {
  Text(_DOWNLOAD_TEXT, "Cannot store (%s): Data %s", std::strerror(error), shown_url_.c_str());
}

void FileGetJobService::Judge(std::uint32_t serial) {
  char header_block[1024] = {};
  transport_->RawHeaders(header_block, sizeof header_block);
  headers_ = header_block;
  std::uint64_t start = zt::NowMs();
  std::uint32_t stated = transport_->ContentLength();
  JobStatusRecord status;
  status.serial = serial;
  status.state = failed_before_ ? 1 : 0;
  CopyField(status.url, sizeof status.url, url_);
  WebjobSpeedDetecter::instance()->add(static_cast<std::int32_t>(headers_.size()));
  if (!StatusAccepted(_DOWNLOAD_TEXT, "Status %d: Data %s")) {
    size_ = 0;
    return;
  }

  DownloadLimits limits = GetDownloadLimits();
  std::int32_t signed_stated = static_cast<std::int32_t>(stated);
  if (stated > 10) {
    if (stated >= 1024 && stated <= 2048) {
      Text(_DOWNLOAD_TEXT, "URL已经失效: %s", shown_url_.c_str());
      return Stop(1);
    }
    if (limits.magic_length >= 0 && signed_stated == limits.magic_length) {
      Text(_DOWNLOAD_TEXT, "URL失效转向: %s", shown_url_.c_str());
      return Stop(1);
    }
    if (signed_stated < limits.min_size || signed_stated > limits.max_size) return Stop(1);
  }

  std::shared_ptr<qorMemFiller> filler = qorIOController::instance()->filler();
  if (!filler) return Stop(0);
  status.kind = kind_;
  status.stated = stated;

  FetchProgress progress;
  progress.Begin(start);
  bool allowance = true;
  bool reported = false;
  bool too_big = false;
  // A hot-link or soft-error page sent for the picture: judged on the first bytes, before
  // any reaches the file.
  const bool html_type = IsHtmlType(transport_->ContentType());
  bool sniffed = false;
  bool html_page = false;
  auto sniff = [&](const char* bytes, std::uint32_t n) {
    if (!sniffed) html_page = html_type && StartsAsHtml(bytes, n);
    sniffed = true;
    return !html_page;
  };
  std::uint32_t total = 0;
  char block[kJobReadBlock] = {};
  // Reads reach the writer in batches: each write takes the process-wide I/O lock, and one
  // per small read would have the parallel downloads queue on it.
  char batch[kWriteBatch];
  std::uint32_t batched = 0;
  // The file is named and opened once its first bytes are in: they tell its type where the
  // URL's path does not.
  std::string name;
  int slot = -1;
  auto open_slot = [&] {
    std::string folder;
    if (!MakeSaveName(url_.c_str(), name, folder, std::string_view(batch, batched))) return false;
    slot = filler->open(PathJoin(folder.c_str(), name.c_str()), 0);
    CopyField(status.name, sizeof status.name, name);
    CopyField(status.folder, sizeof status.folder, folder);
    return slot >= 0;
  };
  // The first report goes out once the file has its name, the later ones once a second.
  auto report = [&] {
    std::uint64_t now = zt::NowMs();
    if (reported && now - progress.last_ms <= 1000) return;
    progress.Update(status, total, now, reported ? now - progress.last_ms : 1);
    reported = true;
    NETLOG(5, "download status <" << serial_ << " " << status.percent);
    SendProgress(status, _WEBJOB_STATUS);
  };
  while (!Cut()) {
    std::uint32_t n = transport_->Read(block, kJobReadBlock);
    if (n == 0) {
      if (!allowance || total >= stated) break;
      allowance = false;
      NETLOG(3, "ZeroRead[" << total << ":" << stated << "]...for retry[0] " << name);
      continue;
    }
    allowance = true;
    WebjobSpeedDetecter::instance()->add(static_cast<std::int32_t>(n));
    if (static_cast<std::uint64_t>(total) + n > static_cast<std::uint64_t>(limits.max_size)) {
      too_big = true;
      break;
    }
    if (batched + n > kWriteBatch) {
      if (!sniff(batch, batched)) break;
      filler->write(batch, batched, slot);
      batched = 0;
    }
    std::memcpy(batch + batched, block, n);
    batched += n;
    std::memset(block, 0, n);
    total += n;
    if (slot < 0) {
      if (batched < kHeadBytes) continue;
      if (!open_slot()) return Stop(0);
    }
    report();
  }
  sniff(batch, batched);
  // A read cut short by the cut flag or by a failed transfer is never kept, even without a
  // stated length.
  const bool broken = transport_->ReadFailed();
  bool accepted = !too_big && !html_page && !broken && !Cut() && total >= stated &&
                  static_cast<std::int64_t>(total) >= limits.min_size;
  size_ = total;
  if (accepted && slot < 0) {  // a file shorter than the bytes that name it
    if (!open_slot()) return Stop(0);
    report();
  }
  if (accepted) {
    if (batched > 0) filler->write(batch, batched, slot);
    NETLOG(3, "Close File: [" << total << "] " << name << " for " << shown_url_);
    int error = 0;
    result_ = filler->close(slot, &error) ? 1 : 0;
    if (result_ || error) attempts_left_ = 0;
    if (error) SayWriteFailure(error);
    if (!result_) failed_before_ = true;
    return;
  }
  result_ = 0;
  if (html_page) Text(_DOWNLOAD_TEXT, "Not a picture (an HTML page): Data %s", shown_url_.c_str());
  Text(_DOWNLOAD_TEXT, "Delete File: Data %s", shown_url_.c_str());
  NETLOG(3, "Delete File: [" << total << "] " << name << " for " << shown_url_);
  if (slot >= 0) filler->remove(slot);
  failed_before_ = true;
  if (too_big || html_page || JobNearMiss(total, stated, broken)) attempts_left_ = 0;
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
      [&] { return transport_->Connect(url_.c_str(), UserFor(url_), PasswordFor(url_), kJobAgent); },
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
  if (Cut() && !stored) {
    record.ok = 0;
    Text(_DOWNLOAD_TEXT, "Cut Data : %08d %s", static_cast<int>(record.size), shown_url_.c_str());
    SendAbort(_WEBJOB_ABORT);
  }
  NETLOG(4, "download end : " << serial_);
  Report(_DOWNLOAD_END, &record, 0);
}
