/*
 * Walks URL rules one address at a time, keeping all progress inside the rule so each call resumes
 * where the last stopped. Pattern rules recurse through RangeLoop and Step over the ranges,
 * building each address from the pattern. List rules read the file through a window, a text buffer
 * kept in a process-wide table under a handle stored in the rule, and hand out its words. Both
 * walks stop on acceptance, on exhaustion, or after kBatchRefusalsPerCall refusals in one call.
 */
#include "webengine/batch_generator.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os/text_file.h"

namespace {

constexpr std::string_view kListPrefix = "file://";

// The text windows of the list walks, by handle. A handle is never 0 and never reused.
class WindowTable {
 public:
  uint32_t Create() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Skips 0 when the counter wraps, since a handle of 0 means no window.
    uint32_t handle = ++last_;
    if (handle == 0) handle = ++last_;
    // Inserts an empty text for the new handle.
    windows_[handle];
    return handle;
  }
  // The window's text; the walk that holds the handle is its only user.
  std::string* Find(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(handle);
    return it == windows_.end() ? nullptr : &it->second;
  }
  void Release(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.erase(handle);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return windows_.size();
  }

 private:
  std::mutex mutex_;
  uint32_t last_ = 0;
  std::map<uint32_t, std::string> windows_;
};

WindowTable& Windows() {
  // A function-local static, built on first use.
  static WindowTable table;
  return table;
}

// A walk ends when the consumer accepts an address, when the ranges are used up, or when one
// call has met kBatchRefusalsPerCall refusals (paused: the next call goes on from there).
enum class Walk { accepted, exhausted, paused };

struct Walker {
  void* context;
  BatchConsumer consumer;
  // Counts refusals over the whole call, across every range.
  int refused = 0;
};

// A range whose end is below its start counts down, e.g. start 5, end 1 gives -1.
int Direction(const UrlRule& rule, int k) { return rule.end[k] < rule.start[k] ? -1 : 1; }

bool InRange(const UrlRule& rule, int k) {
  // Inclusive of end: start 1, end 3 visits 1, 2 and 3.
  return Direction(rule, k) > 0 ? rule.current[k] <= rule.end[k] : rule.current[k] >= rule.end[k];
}

bool UsableRanges(const UrlRule& rule) {
  if (rule.count < 1 || rule.count > kRuleRanges) return false;
  constexpr int32_t lo = std::numeric_limits<int32_t>::min();
  constexpr int32_t hi = std::numeric_limits<int32_t>::max();
  for (uint32_t k = 0; k < rule.count; ++k) {
    // One step past either end must stay a 32-bit value.
    if (rule.start[k] == lo || rule.start[k] == hi || rule.end[k] == lo || rule.end[k] == hi) return false;
    if (rule.current[k] == lo || rule.current[k] == hi) return false;
  }
  return true;
}

std::string FormatValue(uint32_t width, int32_t value) {
  char text[32];
  // Widths above 7 print the value as a single character; otherwise it is zero-padded to width + 1
  // digits, e.g. width 2 and value 7 give "007".
  if (width > 7)
    std::snprintf(text, sizeof text, "%c", static_cast<char>(value));
  else
    std::snprintf(text, sizeof text, "%0*d", static_cast<int>(width + 1), value);
  return text;
}

// The address of the current values; records them as the last values printed.
std::string BuildAddress(UrlRule* rule) {
  // strnlen keeps the copy inside the array when the pattern fills it without a terminator.
  std::string address(rule->pattern, strnlen(rule->pattern, sizeof rule->pattern));
  for (uint32_t i = 0; i < rule->count; ++i) {
    const std::string value = FormatValue(rule->width[i], rule->current[i]);
    rule->last[i] = rule->current[i];
    char placeholder[16];
    // Range i fills "(i+1*)", e.g. "(1*)" for range 0; only its first occurrence is replaced.
    std::snprintf(placeholder, sizeof placeholder, "(%u*)", i + 1);
    size_t at = address.find(placeholder);
    if (at != std::string::npos) address.replace(at, std::strlen(placeholder), value);
  }
  return address;
}

Walk RangeLoop(UrlRule* rule, int k, Walker& w);

Walk Step(UrlRule* rule, int k, Walker& w) {
  const int inner = k + 1;
  if (inner == static_cast<int>(rule->count)) {
    const std::string address = BuildAddress(rule);
    // The value advances before the consumer sees the address, so an acceptance leaves the rule
    // just after it.
    rule->current[k] += Direction(*rule, k);
    if (w.consumer(w.context, address.c_str()) == 1) return Walk::accepted;
    // A refusal below the limit reports exhausted, which makes RangeLoop go on to the next value.
    return ++w.refused >= kBatchRefusalsPerCall ? Walk::paused : Walk::exhausted;
  }
  const Walk walk = RangeLoop(rule, inner, w);
  // Once the inner range has run past its end it restarts and the outer value steps: with ranges
  // 1..2 and 1..3 the walk is (1,1), (1,2), (1,3), (2,1). After an accepted (1,3) this happens at
  // once, leaving the rule at (2,1).
  if (!InRange(*rule, inner)) {
    rule->current[inner] = rule->start[inner];
    rule->current[k] += Direction(*rule, k);
  }
  return walk;
}

Walk RangeLoop(UrlRule* rule, int k, Walker& w) {
  while (InRange(*rule, k)) {
    const Walk walk = Step(rule, k, w);
    if (walk != Walk::exhausted) return walk;
  }
  return Walk::exhausted;
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

// Reads the window at the rule's offset into `text`; false (no window, offset -1) when the
// file cannot be read or nothing is left.
bool ReadWindow(UrlRule* rule, std::string* text) {
  // window_offset is set to -1 before reading, so any failure ends the list; only a full window
  // sets a next offset.
  text->clear();
  rule->position = 0;
  const int64_t offset = rule->window_offset;
  rule->window_offset = -1;
  if (offset < 0) return false;
  const char* path = rule->pattern + kListPrefix.size();
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file || fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  if (!ReadAtMost(file.get(), kBatchWindowBytes, text)) return false;
  const size_t n = text->size();
  if (n == 0) return false;
  // A full window may end inside a line, so it is cut at its last newline and the next window
  // starts there.
  if (n == kBatchWindowBytes) {
    size_t cut = text->rfind('\n');
    // A newline at 0 would give an empty window and no progress, so the window is kept whole.
    if (cut == std::string::npos || cut == 0) cut = n;  // a window without a line end goes whole
    text->resize(cut);
    const int64_t next = offset + static_cast<int64_t>(cut);
    // A next offset past the 32-bit limit leaves -1, ending the list after this window.
    if (next <= std::numeric_limits<int32_t>::max()) rule->window_offset = static_cast<int32_t>(next);
  }
  return true;
}

// The next word of the list, or false when none is left. Reads further windows as needed.
bool NextToken(UrlRule* rule, std::string* window, std::string* token) {
  for (;;) {
    size_t pos = rule->position;
    while (pos < window->size() && IsSeparator((*window)[pos])) ++pos;
    if (pos < window->size()) {
      size_t end = pos;
      while (end < window->size() && !IsSeparator((*window)[end]) && end - pos < kBatchTokenChars) ++end;
      token->assign(*window, pos, end - pos);
      while (end < window->size() && IsSeparator((*window)[end])) ++end;
      rule->position = static_cast<uint32_t>(end);
      ++rule->tokens;
      return true;
    }
    // When the window holds no more words, the next window is read; a failed read ends the list.
    if (!ReadWindow(rule, window)) return false;
  }
}

int ListWalk(UrlRule* rule, void* context, BatchConsumer consumer) {
  if (std::strncmp(rule->pattern, kListPrefix.data(), kListPrefix.size()) != 0) return -1;
  WindowTable& windows = Windows();
  std::string* window = rule->window ? windows.Find(rule->window) : nullptr;
  if (!window) {
    // A fresh rule has handle 0 and offset 0; a nonzero handle with no window behind it, or an
    // offset of -1, marks a walk that has ended.
    if (rule->window || rule->window_offset != 0) return -1;  // this walk has ended
    rule->window = windows.Create();
    rule->window_offset = 0;
    rule->tokens = 0;
    window = windows.Find(rule->window);
    if (!ReadWindow(rule, window)) {
      // ReleaseBatchWindow sets the offset back to 0, so -1 is set afterwards to mark the walk
      // ended.
      ReleaseBatchWindow(rule);
      rule->window_offset = -1;
      return -1;
    }
  }
  std::string token;
  // Unlike the pattern walk, refusals are counted afresh on each call.
  for (int refused = 0; NextToken(rule, window, &token);) {
    if (consumer(context, token.c_str()) == 1) return 0;
    if (++refused >= kBatchRefusalsPerCall) return kBatchGoOn;
  }
  // A list read to its end frees its window and stays ended until the rule is released or reset.
  windows.Release(rule->window);
  rule->window = 0;
  rule->window_offset = -1;
  return -1;
}

}  // namespace

int ExpandBatch(UrlRule* rule, void* context, BatchConsumer consumer, int range) {
  if (!rule || !consumer) return -1;
  if (rule->mode == kRuleModeList) return ListWalk(rule, context, consumer);
  if (rule->mode != kRuleModePattern || !UsableRanges(*rule)) return -1;
  // `range` is the outermost range walked; ranges before it keep their current values.
  if (range < 0 || range >= static_cast<int>(rule->count)) return -1;
  Walker w{context, consumer};
  switch (RangeLoop(rule, range, w)) {
    case Walk::accepted: return 0;
    case Walk::paused: return kBatchGoOn;
    case Walk::exhausted: break;
  }
  return -1;
}

void ReleaseBatchWindow(UrlRule* rule) {
  if (!rule) return;
  if (rule->window) Windows().Release(rule->window);
  rule->window = 0;
  // An offset of 0 with no handle lets the next ListWalk start over at the first word.
  rule->window_offset = 0;
  rule->position = 0;
  rule->tokens = 0;
}

void ResetBatchRule(UrlRule* rule) {
  if (!rule) return;
  rule->window = 0;
  rule->window_offset = 0;
  rule->position = 0;
  rule->tokens = 0;
  // Resets every slot up to kRuleRanges, not only the rule's count.
  for (int k = 0; k < kRuleRanges; ++k) rule->current[k] = rule->start[k];
}

size_t BatchWindowCount() { return Windows().Count(); }
