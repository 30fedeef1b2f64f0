#pragma once
// Text reports of a snap or folder: the folder tree drawn with box glyphs, file lines with
// size and date columns, or full paths. Runs on the user-interface thread; progress and cancel
// are the calling thread's (catalogue_file.h).
#include "catalogue/catalogue_options.h"
#include "catalogue/catalogue_tree.h"

// Writes a text report of `node` to `path`, every line ended by CR LF. 0 on success; -1 when no
// snap holds the node or the file cannot be written.
int VFile_Report(VNode* node, const char* path, const ReportSpec& spec);
// Where the size and date columns start: wide enough for the node's own name plus four, and for
// every live node below it, its name plus five columns per level of nesting.
int VFile_ReportWidth(VNode* node);
// Columns a UTF-8 text takes: one per character, two for characters of three or four bytes
// (CJK text and the box glyphs, as wide as in the double-byte code page).
int ReportTextWidth(const char* text);
