#pragma once
// The records that web jobs hand to the search loop's report entry: the begin and end record
// of a job, the progress record of a running fetch, and the request with which a cut job asks
// to be queued again. The report entry copies them as blocks, so their layouts are fixed
// (the progress record's 696 bytes hold no pointer and are the same on every platform).
//
// Threads: plain records, filled by the job's thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "webengine/download_failure.h"

constexpr std::size_t kJobOptionBytes = 32;
constexpr std::size_t kJobUrlBytes = 320;  // 319 characters and the terminating zero

struct JobResultRecord {
  std::uint32_t serial = 0;
  std::uint32_t kind = 0;
  std::uint8_t finished = 0;  // 0 in the begin report, 1 in the end report
  // A download's end report: why nothing was stored (a DownloadFailure), kNone when stored.
  // It sits in the padding before `ok`, so the offsets of the fields after it stay as they were.
  std::uint8_t failure = 0;
  std::uint32_t ok = 0;
  const char* headers = nullptr;  // into the job; valid while the end report is handled
  const char* data = nullptr;
  // The job's whole URL (`url` below holds a copy cut to fit) and, for a page, its response's
  // Content-Type header; into the job like `headers`, null when there is none.
  const char* whole_url = nullptr;
  const char* content_type = nullptr;
  std::uint32_t size = 0;
  std::uint8_t options[kJobOptionBytes] = {};
  char url[kJobUrlBytes] = {};
};

static_assert(offsetof(JobResultRecord, ok) == 12);

// The URL of a record: the whole one while the job's end is handled, else the cut copy.
inline const char* RecordUrl(const JobResultRecord& r) { return r.whole_url ? r.whole_url : r.url; }

struct JobStatusRecord {
  std::uint32_t serial = 0;
  std::uint32_t kind = 0;
  std::uint32_t state = 0;   // 0: the record carries its texts (first report), 1 otherwise
  std::uint32_t stated = 0;  // stated content length, 0 when none
  std::uint32_t received = 0;
  double speed = 0;          // bytes per millisecond over the last interval
  std::uint32_t seconds_left = 0;
  std::uint32_t percent = 0;
  char name[64] = {};
  char url[kJobUrlBytes] = {};
  char folder[272] = {};
};
constexpr std::size_t kJobStatusShortBytes = 56;
static_assert(sizeof(JobStatusRecord) == 696);
static_assert(offsetof(JobStatusRecord, speed) == 24 && offsetof(JobStatusRecord, name) == 40 &&
              offsetof(JobStatusRecord, url) == 104 && offsetof(JobStatusRecord, folder) == 424);

// A job request: what the job factory builds a job from, and what a cut job sends back.
struct AddServiceRequest {
  std::string url;
  std::string extra;
  std::uint32_t kind = 0;
  const std::uint8_t* options = nullptr;  // 32 bytes, or null
};

// Copies `text` into a fixed field, cut on a UTF-8 character boundary, zero-terminated.
void CopyField(char* field, std::size_t capacity, const std::string& text);
