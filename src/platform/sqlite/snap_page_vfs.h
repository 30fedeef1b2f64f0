#pragma once
// An SQLite VFS over the default unix VFS that stores every page of the main database file and
// every page image of its rollback journal through the snap page transform, so the bytes on
// disk are those of a codec-enabled build. Statement journals and temp files stay plain (they
// never outlive the connection). It offers no shared memory and no memory mapping, so WAL and
// mmap cannot bypass the transform; a WAL file cannot be opened through it.
//
// Threads: registration is once per process and thread-safe; each open file is used under its
// connection's own locking.

namespace platform_sqlite {

// Registers the VFS on first use (not as the default) and returns its name for
// sqlite3_open_v2.
const char* SnapPageVfsName();

}  // namespace platform_sqlite
