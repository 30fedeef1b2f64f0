#pragma once
// Operations that fill, order and change the result list of the root catalogue (the list the
// thumbnail view shows): listing children, searching a subtree, finding the first match,
// sorting and renaming the listed files on disk.
//
// Threads: the user-interface thread; the duplicate job also lists on the snap worker.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue_options.h"
#include "catalogue/catalogue_tree.h"

using SizeRange = std::pair<int64_t, int64_t>;
using TimeRange = std::pair<uint32_t, uint32_t>;

int VFile_ListChildren(VFile* catalogue, VNode* node, uint8_t kind);
int VFile_Search(VFile* catalogue, VNode* node, const SearchSpec& spec);
int VFile_SearchTree(std::vector<VNode*>* results, VNode* node, const std::vector<std::string>& tags,
                     const SizeRange* size, const TimeRange* time,
                     const std::vector<std::string>& dirs, bool recursive, uint64_t* total);
// 1 when the node passes every filter given. Patterns compare without regard to case.
int VNode_Match(const VNode* node, const std::vector<std::string>& patterns, const SizeRange* size,
                const TimeRange* time);
// `spec` may hold size=(min,max), time=(from,to) and tag=(pattern); a spec without any of them
// is itself the name pattern. Kind 255: any kind.
VNode* VNode_FindFirst(VNode* node, const char* spec, uint8_t kind, bool deep);
VNode* VNode_FindIn(VNode* node, const TimeRange* time, const char* pattern, const SizeRange* size,
                    uint8_t kind, bool deep);
int VFile_Sort(VFile* catalogue, const SortSpec& spec, bool toggle);
// Renames the listed files (all with mark -1, else those whose mark equals it) by the rule.
// Returns the number renamed, or -1 for an empty list, a rule without a kind or a list holding
// files of a busy snap (nothing is renamed then). Files that could not be renamed (an unusable
// new name, a name already taken, a failed move) are put in `failed` when given; their nodes
// and files stay as they were.
int VFile_Rename(VFile* catalogue, const RenameRule& rule, int64_t mark,
                 std::vector<VNode*>* failed = nullptr);
// The new name a rule gives `name`; `counter` is the number rule's running counter. Empty
// when the rule leaves the name alone.
std::string RenameRule_Apply(const RenameRule& rule, const char* name, int64_t counter);
// Sorts indexes of n strings (null counts as empty) into ascending unsigned byte order.
void StrSortByPrefix(const char* const* strings, uint32_t n, uint32_t* order);

// Replaces the result list with `nodes`, shown in the order given, and its summed size with
// `total`, growing the arrays when they are too small. Returns the new count.
int VFile_SetResults(VFile* owner, const std::vector<VNode*>& nodes, uint64_t total);
// The catalogue whose result list the operations fill: the root's, reached from `catalogue`.
VFile* VFile_ResultOwner(VFile* catalogue);
