/*
 * Turns engine reports into bottom-panel events and holds them in a fixed ring of kEngineRingSize
 * slots behind one mutex. Post maps a code to its event and pushes it, or frees the payload at
 * once when the code has none; Send only stores the _NET_EXCEPTION text as the status. Drain hands
 * events over oldest first, and from then on the caller owns each p1 and frees it through
 * EnginePayload. Payloads still in the ring are freed when they are overwritten or when the ring
 * is destroyed.
 */
#include "webengine/engine_events.h"

#include <cstring>
#include <utility>

#include "netenginer/message_pool.h"
#include "netenginer/net_log.h"
#include "netenginer/wide_text.h"
#include "webengine/engine_codes.h"

namespace {

// 512: from this count on, every push wakes the panel, in addition to the wakes on an empty or
// full ring.
constexpr size_t kHalfFull = kEngineRingSize / 2;

}  // namespace

uint32_t EngineEventOf(uint32_t code) {
  // Codes that are not report codes return here, so the cast below only sees values of the enum.
  if (!IsReportCode(code)) return 0;
  // Every report code is named: a new one that is not is a compiler warning here.
  switch (static_cast<ReportCode>(code)) {
    case _COUNTDOWN_TEXT: return UIEV_COUNTDOWN;
    case _SLOWNET_TEXT: return UIEV_SLOWNET;
    case _SEARCHING_BEG:
    case _LOGINING_BEG: return UIEV_FETCH_BEG;
    case _SEARCHING_END:
    case _LOGINING_END: return UIEV_FETCH_END;
    case _DOWNLOAD_TEXT:
    case _SEARCHING_TEXT:
    case _LOGINING_TEXT:
    case _SERVICE_TEXT: return UIEV_NOTICE;
    case _DOWNLOAD_BEG: return UIEV_DOWNLOAD_BEG;
    case _DOWNLOAD_END: return UIEV_DOWNLOAD_END;
    case _WEBJOB_STATUS:
    case _WEBJOB_STATUS_PAGE: return UIEV_DOWNLOAD_STATUS;
    case _SEARCH_COUNTERS: return UIEV_COUNTERS;
    case _SEARCH_FINISHED: return UIEV_JOB_DONE;
    case _PAUSED_TEXT: return UIEV_SEARCHPAUSED;
    case REPORT_DUMP_FILE: return UIEV_FILE_STORED;
    // These have no panel event: Post frees an abort's payload, and _NET_EXCEPTION arrives through
    // Send.
    case _WEBJOB_ABORT:
    case _WEBJOB_ABORT_PAGE:
    case _WEBJOB_ABORT_LOGIN:
    case _NET_EXCEPTION: return 0;
  }
  return 0;
}

void FreeEnginePayload(MsgParam p1) {
  if (p1 != 0) qorMessageImpl::instance()->free(reinterpret_cast<void*>(p1));
}

// Only the short prefix is copied first; the whole record is read only when state is 0, because a
// later report's block holds just the number fields.
JobStatusRecord EnginePayload::status() const {
  JobStatusRecord record{};
  if (!event_.p1) return record;
  const void* block = reinterpret_cast<const void*>(event_.p1);
  // Only its default member values make the record non-trivial for the compiler's check.
  std::memcpy(static_cast<void*>(&record), block, kJobStatusShortBytes);
  if (record.state == 0) std::memcpy(static_cast<void*>(&record), block, sizeof record);
  return record;
}

EngineEventRing::EngineEventRing(std::function<void()> wake) : wake_(std::move(wake)) {}

// Events are drained one at a time, and each temporary EnginePayload frees its block.
EngineEventRing::~EngineEventRing() {
  EngineUiEvent event;
  size_t n = 1;
  while (Drain(&event, &n) == 1) {
    EnginePayload dropped(event);
    n = 1;
  }
}

int EngineEventRing::Post(uint32_t code, MsgParam p1, MsgParam p2) {
  NETLOG(4, "qorNetEnginerEx recv P message: 0x" << std::hex << code);
  uint32_t id = EngineEventOf(code);
  if (id == 0) {
    NETLOG(0, "#<UnExcept:P> 0x" << std::hex << code);
    // The temporary frees p1 as it goes out of scope.
    EnginePayload unwanted({0, p1, p2});
    return 0;
  }
  if (code == _DUMP_FILE && p1 != 0)
    NETLOG(2, "[Dump File] (" << p2 << ") " << reinterpret_cast<const char*>(p1));
  Push(id, p1, p2);
  return 0;
}

int EngineEventRing::Send(uint32_t code, MsgParam p1, MsgParam) {
  NETLOG(0, "qorNetEnginerEx recv S message: 0x" << std::hex << code);
  if (code != _NET_EXCEPTION) {
    NETLOG(0, "#<UnExcept:S> 0x" << std::hex << code);
    return 0;
  }
  // The text stays in the sender's buffer and is not freed; it is cut to at most 311 bytes on a
  // character boundary.
  const char* text = p1 ? reinterpret_cast<const char*>(p1) : "";
  size_t len = strlen(text);
  std::lock_guard lock(lock_);
  status_.assign(text, Utf8CutLength(text, len, kEngineStatusBytes - 1));
  return 0;
}

// The ring is full when write_ meets read_ and it is not empty. Then the oldest event is
// overwritten and read_ moves to the new write_, so the next-oldest event becomes the first to be
// drained. For example, with all 1024 slots full and both indices at 5, a push writes slot 5 and
// sets both indices to 6. The overwritten payload is freed, and the wake callback runs, only after
// the lock is released.
void EngineEventRing::Push(uint32_t id, MsgParam p1, MsgParam p2) {
  bool wake = false;
  EngineUiEvent dropped;
  bool overwrote = false;
  {
    std::lock_guard lock(lock_);
    bool full = write_ == read_ && !empty_;
    if (full) {
      dropped = slots_[write_];
      overwrote = true;
      ++dropped_;
    }
    wake = empty_ || full;
    slots_[write_] = {id, p1, p2};
    write_ = (write_ + 1) % kEngineRingSize;
    empty_ = false;
    if (full) read_ = write_;
    // The count stays at 1024 while events are being overwritten.
    if (count_ < kEngineRingSize) ++count_;
    if (count_ >= kHalfFull) {
      NETLOG(2, "user event overhalf");
      wake = true;
    }
  }
  if (overwrote) {
    NETLOG(0, "user event overwrite");
    EnginePayload oldest(dropped);
  }
  if (wake && wake_) wake_();
}

size_t EngineEventRing::Drain(EngineUiEvent* out, size_t* n) {
  std::lock_guard lock(lock_);
  size_t copied = 0;
  while (copied < *n && !empty_) {
    out[copied++] = slots_[read_];
    read_ = (read_ + 1) % kEngineRingSize;
    // The ring becomes empty when read_ catches up with write_.
    empty_ = read_ == write_;
    --count_;
  }
  *n = copied;
  return copied;
}

size_t EngineEventRing::TakeDropped() {
  std::lock_guard lock(lock_);
  // Returns the dropped count and resets it to zero, so each drop is reported once.
  return std::exchange(dropped_, 0);
}

size_t EngineEventRing::count() {
  std::lock_guard lock(lock_);
  return count_;
}

std::string EngineEventRing::status() {
  std::lock_guard lock(lock_);
  return status_;
}
