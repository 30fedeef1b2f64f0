#pragma once
// A download task as the dialogs, the task registry, the task list and the bottom panel see
// it: its kind, its state, the `TaskRecord` itself and the 504-byte `TaskPayload` that goes
// with it to the site module, which for a URL-rule task is the `UrlRule`.
//
// Threads: task records belong to the user-interface thread (dialogs and registry). Once a
// search runs, the search loop reads its copy of the payload; the batch list generator owns the
// rule's fields from `current` on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "netenginer/wipe_secret.h"  // the records' user and password fields are wiped with it

struct SiteDescription;  // site_description.h; owned by the registry

// Task kinds, by number.
enum TaskKind : int {
  TASKKIND_WEB = 0,     // "w": a web address
  TASKKIND_FORUM = 1,   // "b": a forum page
  TASKKIND_RULE = 2,    // "r": a URL rule
  TASKKIND_LOGIN = 3,   // "u": a site that needs a login
  TASKKIND_PAGE = 4,    // "p": a single page
  TASKKIND_FOLDER = 5,  // "f": a local folder
};
constexpr int kTaskKinds = 6;

// The kind's letter in certificate and entry-file names; 0 for a number that is no kind.
inline constexpr char TaskKindLetter(int kind) {
  return kind >= 0 && kind < kTaskKinds ? "wbrupf"[kind] : '\0';
}

enum TaskState : uint32_t {
  TASKSTATE_WAITING = 0,
  TASKSTATE_RUNNING = 1,
  TASKSTATE_STOPPED = 2,
  TASKSTATE_CANCELLED = 3,
  TASKSTATE_ERROR = 4,
  TASKSTATE_PAUSED = 5,
};

constexpr int kRuleRanges = 5;
constexpr size_t kRulePatternBytes = 312;
constexpr size_t kPayloadBytes = 504;
constexpr size_t kPayloadTextOffset = 92;  // the entry text, or a forum's URL and HTML
constexpr uint32_t kForumPayloadMark = 0xE300;
constexpr uint32_t kRuleModePattern = 0;
constexpr uint32_t kRuleModeList = 1;
constexpr size_t kRuleOptionsOffset = 464;  // 32 bytes of job options for every download
constexpr size_t kRuleOptionsBytes = 32;

// A series of addresses: a pattern with up to five number ranges whose placeholders "(1*)" to
// "(5*)" take the ranges' values, or "file://" and the path of a list file. Little-endian, laid
// out exactly as the site module reads it. The list walk keeps its text window in the batch
// generator; `window` is that window's handle (0 for none), never an address.
struct UrlRule {
  uint32_t count;              // 0: ranges in use, 1..5
  uint32_t width[kRuleRanges]; // 4: n < 8 prints n + 1 zero-padded digits; 8 or more a character
  int32_t start[kRuleRanges];  // 24
  int32_t end[kRuleRanges];    // 44: below the start, the range counts down
  uint32_t flags[kRuleRanges]; // 64: carried, not interpreted
  int32_t magic_length;        // 84: -1 for none; travels to the downloads
  uint8_t unused88[4];         // 88
  char pattern[kRulePatternBytes];  // 92
  int32_t current[kRuleRanges];     // 404
  uint8_t unused424[40];            // 424
  int32_t last[kRuleRanges];        // 464: last values printed (start of the job options)
  uint32_t tokens;                  // 484: list tokens read
  uint32_t mode;                    // 488: 0 pattern, 1 list file
  int32_t window_offset;            // 492: file offset of the next window, -1 at the end
  uint32_t window;                  // 496: handle of the list-file window
  uint32_t position;                // 500: read position inside the window
};
static_assert(sizeof(UrlRule) == kPayloadBytes);
static_assert(offsetof(UrlRule, magic_length) == 84);
static_assert(offsetof(UrlRule, pattern) == kPayloadTextOffset);
static_assert(offsetof(UrlRule, current) == 404);
static_assert(offsetof(UrlRule, last) == kRuleOptionsOffset);
static_assert(offsetof(UrlRule, tokens) == 484);
static_assert(offsetof(UrlRule, mode) == 488);
static_assert(offsetof(UrlRule, window_offset) == 492);
static_assert(offsetof(UrlRule, window) == 496);
static_assert(offsetof(UrlRule, position) == 500);

// The block a search gives the site module. Batch tasks: their UrlRule. Forum tasks: word 0 is
// 0xE300, offset 84 holds -1, and offset 92 starts "<url>\0<><html>\0". Other kinds: zeroes
// (the work order then writes the entry text from offset 92).
union TaskPayload {
  uint8_t bytes[kPayloadBytes];
  uint32_t words[kPayloadBytes / 4];
  UrlRule rule;
};
static_assert(sizeof(TaskPayload) == kPayloadBytes);

// Field sizes of a task record. The login and folder fields are wider than a 32-bit Windows
// record had them, so that real logins and paths fit; nothing is ever cut to fit.
constexpr size_t kCertificateNameBytes = 84;
constexpr size_t kCertificateCopyBytes = 64;  // the copy that goes into the work order
constexpr size_t kLoginFieldBytes = 256;
constexpr size_t kEntryTextBytes = 312;
constexpr size_t kOutputFolderBytes = 4096;
constexpr size_t kTaskLabelBytes = 67;

// One queued task, in memory only and copied whole. The password lives only here and in the
// work order made from it: never in an entry file, a log or a search-log line.
struct TaskRecord {
  SiteDescription* site;  // owned by the registry's certificate cache
  uint32_t id;            // given by the registry; 0 in the template
  char certificate[kCertificateNameBytes];
  uint32_t state;         // TaskState
  uint32_t files;         // files downloaded, kept by the task list
  char user[kLoginFieldBytes];
  char password[kLoginFieldBytes];
  char certificate_copy[kCertificateCopyBytes];
  char entry[kEntryTextBytes];  // the start address, a page or a folder path
  char folder[kOutputFolderBytes];  // the output folder, filled when the task starts
  char label[kTaskLabelBytes];      // what the task list shows
  uint32_t job_type;                // JOBTYPE_*
  TaskPayload payload;
  uint32_t net_mode;                // NETMODE_*
  uint32_t bytes_received;
};

// Copies `text` with its NUL into a fixed field when it fits (its length is below N) and
// returns true; otherwise leaves the field as it was and returns false.
template <size_t N>
bool SetTextField(char (&field)[N], std::string_view text) {
  if (text.size() >= N || text.find('\0') != std::string_view::npos) return false;
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

// Lays out a forum payload; false (payload untouched) when the URL, its NUL, "<>", the HTML and
// its NUL do not fit the 412 bytes from offset 92.
bool FillForumPayload(TaskPayload* payload, std::string_view url, std::string_view html);

// The payload's first word (0xE300 for a forum payload).
inline uint32_t PayloadMark(const TaskPayload& payload) { return payload.words[0]; }
