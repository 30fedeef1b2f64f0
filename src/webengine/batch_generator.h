#pragma once
// Expands URL rules into addresses, one per call. A pattern rule visits each combination of its
// range values (range 0 outermost, the last range turning fastest); a list rule ("file://" and
// a path) hands out the words of its list file. The walk's state lives in the rule itself, so
// a later call resumes right after the last address handed out.
//
// A list walk reads its file in windows of at most 0x7FFFE bytes, each cut at its last
// newline; the window belongs to that walk alone (the rule holds its handle), so a preview on
// one thread never disturbs a running search on another.
//
// Threads: a rule is walked by one thread at a time; the window table has its own lock.
#include <cstddef>

#include "webengine/task_record.h"

// Takes an address: 1 when it accepts it, anything else when it does not.
using BatchConsumer = int (*)(void* context, const char* address);

constexpr size_t kBatchWindowBytes = 0x7FFFE;
constexpr size_t kBatchTokenChars = 311;
constexpr int kBatchRefusalsPerCall = 4096;
constexpr int kBatchGoOn = 1;

// 0 when the consumer accepted an address (the rule stands just after it); -1 when the rule is
// exhausted, its mode is neither pattern nor list, or its ranges are unusable (a count outside
// 1..5, or a start or end at the 32-bit limits). A refused address or list word makes the same
// call go on to the next one, up to kBatchRefusalsPerCall refusals: then the call returns
// kBatchGoOn with the rule just after the last refused one, so that a run of known addresses
// is walked over many calls and never holds its caller for long, and a list whose new
// addresses follow known ones is walked to its end. Before the first call of a pattern rule
// the caller sets current := start.
int ExpandBatch(UrlRule* rule, void* context, BatchConsumer consumer, int range = 0);

// Releases the list window a rule holds (a walk that is given up before its end) and clears the
// rule's list state, so the next walk starts at the first word.
void ReleaseBatchWindow(UrlRule* rule);

// Starts a rule's walk afresh: current := start for every range, and no list state. A window
// handle the rule carries is forgotten, not released: a copied rule shares it with its source.
void ResetBatchRule(UrlRule* rule);

// Windows currently held by list walks.
size_t BatchWindowCount();
