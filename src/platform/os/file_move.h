#pragma once
// Moving a file or folder without ever replacing what lies at the target. Any thread.
#include <string>

// True when `from` now lies at `to`; false (nothing changed, errno set: EEXIST when `to`
// exists) when the move fails. On a file system without the kernel's no-replace rename a file
// is moved by a hard link and an unlink; across file systems a file or a whole folder is
// copied (links as links) and the original removed.
bool MoveNoReplace(const std::string& from, const std::string& to);

// Something, even a dangling link, lies at `path`.
bool NameTaken(const std::string& path);
