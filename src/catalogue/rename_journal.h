#pragma once
// The record of a rename pass over the pictures of one snap, kept beside its group's folder
// from before the first move until the catalogue file names the new names. A kill between the
// moves and that write leaves files under names the catalogue on disk does not know; the next
// load of the catalogue moves them back (or on) to the names it holds.
//
// Threads: the user-interface thread writes the record; the snap worker settles it while the
// snap's load job holds the snap.
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue_tree.h"

// {old path, new path} of one file, in the order of the moves.
using RenameMove = std::pair<std::string, std::string>;

// Adds `moves` to the record of the catalogue file at `catalogue_path` (the moves of earlier
// passes whose catalogue was not written yet stay before them) and makes it durable. False
// when it cannot be written; no move may then be made.
bool RenameJournal_Add(const std::string& catalogue_path, const std::vector<RenameMove>& moves);
// Drops the record: the catalogue file now names every file as it lies.
void RenameJournal_Remove(const std::string& catalogue_path);
// After a load: every moved file whose name the catalogue holds but that lies under its other
// name is moved to the name the catalogue holds, the last move first, and the record dropped.
// Returns how many files were moved.
int RenameJournal_Settle(VFile* catalogue);
