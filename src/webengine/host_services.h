#pragma once
// The services the engine hands a site module with SetHost: the page parser, moving URL stores
// into their deferred twins and back, feeding addresses into the search, assigning texts and
// listing folders. Each runs on the thread the module calls it from; those that reach the
// parser or the file system take the parser lock.
#include <cstdint>
#include <string>
#include <vector>

#include "tessaryn_plugin.h"

// Op7 of the parser with the second and third values exchanged; 0 without a parser.
intptr_t HostParserCall(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f);
// Under the parser lock: a list filled from b, then PickA / PickB (a, c, list, d, e, f).
void HostPickA(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f);
void HostPickB(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f);
// Moves the histories: store b into a and d into c (the module names the datacache, its
// deferred twin, the hrefcache and its twin in that order); 1 when the second move succeeded,
// whatever the first did.
int HostSwapStores(void* a, void* b, void* c, void* d);
// The moves back: a into b, then c into d.
int HostSwapStoresBack(void* a, void* b, void* c, void* d);
// Feeds a batch rule into the search loop `context` as downloads: TESS_LINK_EXPAND_RULE takes
// the rule's next address, TESS_LINK_RULE_PATTERN its pattern as one address (when not empty).
void HostLinkCallback(void* context, uint32_t kind, void* rule);
void HostAssignString(const char* text, TessString* string);
// Under the parser lock: the folder's files matching the filter held by the record's first
// string, then its sub-folders.
void HostListFolder(const char* folder, TessStrList* record, TessStrList* files,
                    TessStrList* folders);

// Appends the full path of every regular file of the folder (not recursive) whose extension
// occurs in the filter as "*.ext:" (lower-cased; an extension of more than 13 characters, or a
// name without ".", never matches). Returns how many it appended.
int ListFilesByExt(const std::string& folder, TessStrList* list, const std::string& filter);
// Appends the full path of every sub-folder (not recursive). Links to folders are left out, so
// a walk over the results cannot loop or leave the tree.
int ListSubfolders(const std::string& folder, TessStrList* list);

// The second half of the host table the module receives.
const TessHostTable* HostServiceTable();
