#pragma once
// Folder listings and folder copies over the real file system. Names come in byte order
// within each folder, so listings are the same on every run. Recursive walks never enter a
// symbolic link to a folder (no loops); hidden (dot) entries are listed like any other.
#include <string>
#include <vector>

// Accepts or refuses a file by its bare name (for example IsXmlFile).
using NameFilter = bool (*)(const char* name);

// Adds the files of `folder` that `filter` accepts (all when it is null): the bare name with
// `names_only`, else folder + "/" + name; with `recursive` the files of its sub-folders too.
// Returns the number of files added; a folder that cannot be read adds none.
int ListFolderEntries(const char* folder, std::vector<std::string>* out, NameFilter filter,
                      bool names_only, bool recursive);

// Adds the sub-folders of `folder` (name or full path), each followed, with `recursive`, by
// the sub-folders below it. Returns the number added.
int ListSubFolders(const char* folder, std::vector<std::string>* out, bool names_only,
                   bool recursive);

// Copies the folder `source` with everything below it, replacing files of the same name: into
// `target` as its sub-folder when `target` is an existing folder, else as `target` itself
// (with any missing folders above it).
// Symbolic links are copied as links. Returns 1, or -1 when the copy failed.
int CopyFolderTree(const char* source, const char* target);
