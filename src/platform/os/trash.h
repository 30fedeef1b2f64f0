#pragma once
// Moving files and folders to the desktop's Trash (the freedesktop.org Trash: the item goes to
// "files" of the trash folder, its origin and time to "info/<name>.trashinfo"). Tests point the
// trash at a temp folder. Any thread; set the folder before other threads use it.
#include <string>

// The trash folder: "Trash" in the XDG data folder (XdgBaseFolder), unless one was set; empty
// without a home folder.
std::string TrashFolder();
// Uses `folder` as the trash folder from now on (empty: back to the default).
void UseTrashFolder(const std::string& folder);
// Moves `path` (a file or a folder) into the trash under a name not yet taken there. True when
// it was moved; false (nothing moved) when `path` is missing or the move failed.
bool MoveToTrash(const std::string& path);
