#pragma once
// Building a catalogue file from a folder tree on disk. Runs on the snap worker (and on the
// user-interface thread for a first import); progress, filter and cancel are those of the
// calling thread (catalogue_file.h).
#include <cstdint>

#include "catalogue/catalogue_file.h"

// Scans `folder` and writes a new catalogue at `catalogue_path` (through a temp file). 0, or -1
// when the scan failed (a record it could not write, such as a tree deeper than 255 levels), was
// cancelled or the file could not be written; an old file at the path is then kept.
int VFile_CreateFromFolder(const char* root_name, const char* folder, const char* catalogue_path,
                           uint8_t state, const char* user, const char* password);
// Writes the records of `folder`'s entries at `depth` (sub-folders before their contents).
// Symbolic links stand for what they lead to. Skips ".", "..", the vault folders, any folder
// already scanned (by device and inode, so a link back up ends there), and everything that is
// neither a regular file nor a folder. Throws ByteStreamError on a record it cannot write.
void VFile_ScanFolder(VFileStream* stream, const char* folder, int depth);
// True for the names of vault folders, which never appear in a catalogue.
bool IsVaultFolderName(const char* name);
