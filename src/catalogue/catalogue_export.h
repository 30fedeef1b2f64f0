#pragma once
// Writing catalogues from the tree: a subtree as a new catalogue file (export, rewrite of a
// changed catalogue, the fill-database job's listing), pruning and ordering a loaded tree,
// writing back the changed catalogues, and building a tree from an archive listing.
//
// Threads: the snap worker (compact, fill export, archive listing) and the user-interface
// thread (export of a selection, writing back at shutdown). Progress, filter and cancel are the
// calling thread's (catalogue_file.h).
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/catalogue_ops.h"
#include "catalogue/catalogue_options.h"
#include "catalogue/catalogue_tree.h"

// Writes the subtree of `node` as a new catalogue at `path` (through a temp file, so an old
// file stays whole until the new one is complete). 0, or -1 when node has no snap above it, the
// walk was cancelled or met a record it cannot write, the file could not be written, or the
// target is the catalogue's own file and its tree was loaded only in part.
int VFile_Write(VNode* node, const char* path, const ExportSpec* spec);
int VFile_Export(VNode* node, const char* path, const ExportSpec* spec);
// The same catalogue built in memory only.
int VFile_WriteStream(VNode* node, const ExportSpec* spec, VFileStream* out);
// The record walk of VFile_Write: appends the records below the working catalogue's root.
void VFile_WriteTree(VFile* working, VFileStream* stream, const std::vector<std::string>& tags,
                     const SizeRange* size, const TimeRange* time, int32_t group);
// Prunes empty folders and removed files, orders every child list (folders, then files, each by
// name) and rewrites the catalogue. 1 when it was rewritten, else 0.
int VFile_Compact(VFile* catalogue);
// Writes every changed catalogue at and below `node` back to its file; a catalogue keeps its
// dirty bit when its write fails, and its file's path is added to `unwritten` when given. 0,
// or -1 when any write failed.
int VFile_SaveDirty(VNode* node, std::vector<std::string>* unwritten = nullptr);
// One item of an archive listing. 0, or -1 when the cancel flag is set.
int VFile_AddArchiveItem(VFile* catalogue, const char* item_path, int64_t size, uint32_t time,
                         bool is_folder, uint32_t index);
// Cuts every file name at its ">?<index"; the index stays behind the name's NUL.
void VFile_StripArchiveIndex(VFile* catalogue);

// "%s" in `tmpl` (its first occurrence) replaced by `value`; every other character kept.
std::string FillTemplate(const std::string& tmpl, const std::string& value);
