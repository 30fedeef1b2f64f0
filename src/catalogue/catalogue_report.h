#pragma once
// Text reports of a snap or folder: the folder tree drawn with box glyphs, file lines with
// size and date columns, or full paths. Runs on the user-interface thread; progress and cancel
// are the calling thread's (catalogue_file.h).
#include "catalogue/catalogue_options.h"
#include "catalogue/catalogue_tree.h"

// Writes the report of `node` to `path` (lines end in CR LF). 0, or -1 when node has no snap
// above it or the file cannot be written.
int VFile_Report(VNode* node, const char* path, const ReportSpec& spec);
// The report's column: the largest of (width of node's name + 4) and, over every node below it
// that is not removed, (width of its name + 5 x its depth below node).
int VFile_ReportWidth(VNode* node);
// Columns a UTF-8 text takes: one per character, two for characters of three or four bytes
// (CJK text and the box glyphs, as wide as in the double-byte code page).
int ReportTextWidth(const char* text);
