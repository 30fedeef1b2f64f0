#pragma once
// The vocabulary of the web engine: the search loop's states, the kinds of search, the job
// kinds with their pools and priorities, the codes of the loop's own messages, the report codes
// that jobs and the loop raise, and the network modes. Constants only; no threads, no memory.
//
// Every report but _NET_EXCEPTION carries its payload in p1 as a block of the message pool,
// which the receiver frees (p1 only; p2 is always a number).
#include <cstdint>

#include "store/store_messages.h"          // _DUMP_FILE, raised by the download writer
#include "webengine/transport/net_mode.h"  // a task's NETMODE_* value

// The search loop's state.
enum ServiceState : uint32_t {
  SERVICE_CLOSED = 0,
  SERVICE_IDLE = 1,       // open, no search running
  SERVICE_SEARCHING = 2,
  SERVICE_SUSPENDED = 3,  // also held while a stop or close runs
};

// What a search is started with.
constexpr uint32_t JOBTYPE_WEBENTRY = 0xE0000000;
constexpr uint32_t JOBTYPE_WEBCHANNEL = 0xE0010000;
constexpr uint32_t JOBTYPE_BATCH = 0xE0020000;

// Job kinds: the high 16 bits select the job, the low 16 bits are a sub-kind the site module
// sets (1 for jobs the engine adds itself).
constexpr uint32_t _JOB_STARTPAGE = 0x13830000;
constexpr uint32_t _JOB_INDEXPAGE = 0x14840000;
constexpr uint32_t _JOB_CONTENTPAGE = 0x15850000;
constexpr uint32_t _JOB_DOWNLOAD = 0x16860000;
constexpr uint32_t _JOB_LOGIN = 0x17870000;
constexpr uint32_t kJobKindMask = 0xFFFF0000;
constexpr uint32_t kJobSubKindMask = 0x0000FFFF;
constexpr uint32_t kJobSubKindEngine = 1;

inline constexpr uint32_t JobKindOf(uint32_t kind) { return kind & kJobKindMask; }
inline constexpr uint32_t JobSubKindOf(uint32_t kind) { return kind & kJobSubKindMask; }

// Which pool runs a job kind.
enum class JobPool { none, search, login };

// The pool of a job kind, by its high half; `none` for a kind the job factory ignores.
inline constexpr JobPool JobPoolOf(uint32_t kind) {
  switch (JobKindOf(kind)) {
    case _JOB_STARTPAGE:
    case _JOB_INDEXPAGE:
    case _JOB_CONTENTPAGE:
    case _JOB_DOWNLOAD:
      return JobPool::search;
    case _JOB_LOGIN:
      return JobPool::login;
    default:
      return JobPool::none;
  }
}

// The pool priority of a job (a larger number runs first); `visited` says the page's address
// is already in the page history. 0 for a kind the job factory ignores.
inline constexpr int JobPriorityOf(uint32_t kind, bool visited) {
  switch (JobKindOf(kind)) {
    case _JOB_STARTPAGE:
      return 5;
    case _JOB_INDEXPAGE:
      return visited ? 5 : 6;
    case _JOB_CONTENTPAGE:
      if (visited) return 4;
      return JobSubKindOf(kind) == kJobSubKindEngine ? 7 : 8;
    case _JOB_DOWNLOAD:
      return 9;
    case _JOB_LOGIN:
      return 10;
    default:
      return 0;
  }
}

// Codes of the search loop's own queue (the loop control codes are in netenginer/types.h).
constexpr uint32_t addService = 0xD1000000;       // p1: AddServiceRequest* on the sender's stack
constexpr uint32_t _ServiceRunning = 0xD1000001;  // p1: running flag, 1 or 0
constexpr uint32_t OnTIMER = 0xE1000000;          // posted once a second

// Report codes raised by the web jobs and the search loop. The three abort codes and the two
// status codes share a name in the original vocabulary; each has its own name here.
enum ReportCode : uint32_t {
  _DOWNLOAD_TEXT = 0xE2000000,       // 320-byte text line of a download job
  _DOWNLOAD_BEG = 0xE2000001,        // JobResultRecord
  _WEBJOB_STATUS = 0xE2000002,       // JobStatusRecord (first 56 bytes if p2)
  _DOWNLOAD_END = 0xE2000003,        // JobResultRecord
  _WEBJOB_ABORT = 0xE2000004,        // p1: the download's AddServiceRequest
  _SEARCHING_TEXT = 0xE2000005,      // 320-byte line (loop banners 128)
  _SEARCHING_BEG = 0xE2000006,       // JobResultRecord
  _WEBJOB_STATUS_PAGE = 0xE2000007,  // page fetch progress; dropped by the loop
  _SEARCHING_END = 0xE2000008,       // JobResultRecord with the page text
  _WEBJOB_ABORT_PAGE = 0xE2000009,   // AddServiceRequest
  _LOGINING_TEXT = 0xE200000A,       // 320-byte line (relogin notices 128)
  _LOGINING_BEG = 0xE200000B,        // JobResultRecord
  _WEBJOB_ABORT_LOGIN = 0xE200000C,  // AddServiceRequest
  _LOGINING_END = 0xE200000D,        // JobResultRecord
  _SERVICE_TEXT = 0xE200000E,        // 64-byte stop or suspend banner
  _COUNTDOWN_TEXT = 0xE200000F,      // 64-byte idle countdown line
  _SLOWNET_TEXT = 0xE2000010,        // 64-byte highlighted notice
  _PAUSED_TEXT = 0xE2000011,         // 64-byte pause notice
  // The store raises _DUMP_FILE (store_messages.h): a 256-byte path; p2 = its size.
  REPORT_DUMP_FILE = _DUMP_FILE,
  _NET_EXCEPTION = 0xE3000000,       // text in the sender's buffer; send only
  _SEARCH_COUNTERS = 0xE3000001,     // SearchReport (the 72-byte SearchCounters first); p2 = view code
  _SEARCH_FINISHED = 0xE3000002,     // no payload
};

// Payload sizes of the reports.
constexpr uint32_t kReportTextBytes = 320;
constexpr uint32_t kLoopBannerBytes = 128;
constexpr uint32_t kShortNoticeBytes = 64;
constexpr uint32_t kDumpPathBytes = 256;

// True for the codes of the two report tables; any other code reaches neither the loop nor the
// user interface.
inline constexpr bool IsReportCode(uint32_t code) {
  return (code >= _DOWNLOAD_TEXT && code <= _PAUSED_TEXT) || code == _DUMP_FILE ||
         (code >= _NET_EXCEPTION && code <= _SEARCH_FINISHED);
}
