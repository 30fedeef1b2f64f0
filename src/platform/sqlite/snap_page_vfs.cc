/*
 * Registers an SQLite VFS named "snappage" over the default VFS, whose file objects are a SnapFile
 * followed by the real file object, with every method forwarding to the real one. Main database
 * files are stored through SnapPageEncode and read through SnapPageDecode, with unaligned spans
 * widened to whole 4-byte words. Main journal page images are transformed the same way, and the
 * 4-byte checksum right after each image is shifted by the change the transform makes to the bytes
 * it samples. WAL files are refused, the methods table is version 1 without shared memory or
 * xFetch, and batch-atomic writes are masked off.
 */
#include "platform/sqlite/snap_page_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/sqlite/snap_page_transform.h"

namespace platform_sqlite {
namespace {

// Chosen from the open flags; any file opened as neither main database nor main journal passes
// through unchanged.
enum class FileKind { kPlain, kMainDb, kMainJournal };

// Our file object; the real (unix) file object follows it in the same allocation.
struct SnapFile {
  // Must stay first: SQLite hands back this address, and AsSnap casts it to the whole SnapFile.
  sqlite3_file base;
  sqlite3_file* real;
  FileKind kind;
  std::vector<uint8_t> scratch;
  // A journal page image is followed by its checksum, which SQLite sums over the plain page but
  // a codec build sums over the stored page; the difference is carried to the checksum field.
  bool pending = false;
  sqlite3_int64 pending_offset = 0;
  uint32_t pending_delta = 0;
};

// SnapFile's size rounded up to 16 bytes, so that the real object starts aligned; a size of 70
// would give 80.
constexpr size_t kRealOffset = (sizeof(SnapFile) + 15) & ~size_t{15};

sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
SnapFile* AsSnap(sqlite3_file* f) { return reinterpret_cast<SnapFile*>(f); }

uint32_t LoadBe(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
void StoreBe(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Sum of the bytes SQLite's journal checksum samples (every 200th byte from the end).
uint32_t ChecksumSample(const uint8_t* page) {
  // For a 1024-byte page this sums bytes 824, 624, 424, 224 and 24.
  uint32_t sum = 0;
  for (int i = kSnapPageSize - 200; i > 0; i -= 200) sum += page[i];
  return sum;
}

// Journal page images are picked out by their length and an offset of 4 modulo 8; other journal
// accesses pass through, except the checksum word tracked by pending.
bool IsJournalImage(int amt, sqlite3_int64 off) { return amt == kSnapPageSize && off % 8 == 4; }

// Bytes of [start, start+len) that a short read really delivered.
size_t ValidBytes(SnapFile* f, sqlite3_int64 start, size_t len) {
  sqlite3_int64 size = 0;
  // Zero when the size is unknown or start lies at or past the end; a 1000-byte file with start
  // 996 and len 8 gives 4.
  if (f->real->pMethods->xFileSize(f->real, &size) != SQLITE_OK || size <= start) return 0;
  return static_cast<size_t>(std::min<sqlite3_int64>(size - start, static_cast<sqlite3_int64>(len)));
}

// Reads the word-aligned span around [off, off+amt) and decodes what was read.
int ReadMainDb(SnapFile* f, void* buf, int amt, sqlite3_int64 off) {
  // Example: off 6 and amt 5 give start 4, end 12 and len 8, so the read goes through scratch.
  const sqlite3_int64 start = off & ~sqlite3_int64{3};
  const sqlite3_int64 end = (off + amt + 3) & ~sqlite3_int64{3};
  const size_t len = static_cast<size_t>(end - start);
  const bool aligned = start == off && end == off + amt;
  uint8_t* target = static_cast<uint8_t*>(buf);
  if (!aligned) {
    f->scratch.resize(len);
    target = f->scratch.data();
  }
  int rc = f->real->pMethods->xRead(f->real, target, static_cast<int>(len), start);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  // After a short read the rest is zero-filled: it must stay zero, not decode to 0xFF.
  const size_t valid = rc == SQLITE_OK ? len : ValidBytes(f, start, len);
  SnapPageDecode(target, valid & ~size_t{3});
  if (!aligned) std::memcpy(buf, target + (off - start), static_cast<size_t>(amt));
  // A short read still counts as complete when every byte asked for was delivered and only the
  // widened span ran past the end.
  if (rc == SQLITE_IOERR_SHORT_READ && start + static_cast<sqlite3_int64>(valid) >= off + amt) {
    rc = SQLITE_OK;
  }
  return rc;
}

int WriteMainDb(SnapFile* f, const void* buf, int amt, sqlite3_int64 off) {
  const sqlite3_int64 start = off & ~sqlite3_int64{3};
  const sqlite3_int64 end = (off + amt + 3) & ~sqlite3_int64{3};
  const size_t len = static_cast<size_t>(end - start);
  // Writes always cover whole words from start, so the disk receives whole encoded words.
  f->scratch.resize(len);
  if (start != off || end != off + amt) {
    // Partial words: merge with the plain form of what is stored around them.
    int rc = f->real->pMethods->xRead(f->real, f->scratch.data(), static_cast<int>(len), start);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    const size_t valid = rc == SQLITE_OK ? len : ValidBytes(f, start, len);
    SnapPageDecode(f->scratch.data(), valid & ~size_t{3});
    std::memcpy(f->scratch.data() + (off - start), buf, static_cast<size_t>(amt));
    SnapPageEncode(f->scratch.data(), f->scratch.data(), len);
  } else {
    SnapPageEncode(static_cast<const uint8_t*>(buf), f->scratch.data(), len);
  }
  return f->real->pMethods->xWrite(f->real, f->scratch.data(), static_cast<int>(len), start);
}

int ReadJournal(SnapFile* f, void* buf, int amt, sqlite3_int64 off) {
  // Any failed read, a short one included, returns before any transform and leaves pending as it
  // was.
  int rc = f->real->pMethods->xRead(f->real, buf, amt, off);
  if (rc != SQLITE_OK) return rc;
  auto* bytes = static_cast<uint8_t*>(buf);
  if (IsJournalImage(amt, off)) {
    const uint32_t stored_sum = ChecksumSample(bytes);
    SnapPageDecode(bytes, kSnapPageSize);
    f->pending = true;
    f->pending_offset = off + amt;
    // The delta is the stored sample minus the plain one; unsigned wraparound keeps it exact.
    f->pending_delta = stored_sum - ChecksumSample(bytes);
  } else if (amt == 4 && f->pending && off == f->pending_offset) {
    // Example: stored sample 500, plain sample 480, delta 20, so a stored checksum of 1020 reads
    // back as 1000.
    StoreBe(bytes, LoadBe(bytes) - f->pending_delta);
    f->pending = false;
  }
  return rc;
}

int WriteJournal(SnapFile* f, const void* buf, int amt, sqlite3_int64 off) {
  const auto* bytes = static_cast<const uint8_t*>(buf);
  if (IsJournalImage(amt, off)) {
    f->scratch.resize(kSnapPageSize);
    SnapPageEncode(bytes, f->scratch.data(), kSnapPageSize);
    int rc = f->real->pMethods->xWrite(f->real, f->scratch.data(), amt, off);
    // The delta is remembered only once the image is on disk, so a failed write leaves no
    // adjustment pending.
    if (rc == SQLITE_OK) {
      f->pending = true;
      f->pending_offset = off + amt;
      f->pending_delta = ChecksumSample(f->scratch.data()) - ChecksumSample(bytes);
    }
    return rc;
  }
  if (amt == 4 && f->pending && off == f->pending_offset) {
    uint8_t sum[4];
    // This mirrors the read side: with delta 20, a checksum of 1000 is written as 1020.
    StoreBe(sum, LoadBe(bytes) + f->pending_delta);
    f->pending = false;
    return f->real->pMethods->xWrite(f->real, sum, 4, off);
  }
  return f->real->pMethods->xWrite(f->real, buf, amt, off);
}

int SnapClose(sqlite3_file* file) {
  SnapFile* f = AsSnap(file);
  int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  // SnapFile was built with placement new in SQLite's allocation; this frees scratch, and SQLite
  // frees the memory.
  f->~SnapFile();
  return rc;
}

int SnapRead(sqlite3_file* file, void* buf, int amt, sqlite3_int64 off) {
  SnapFile* f = AsSnap(file);
  switch (f->kind) {
    case FileKind::kMainDb: return ReadMainDb(f, buf, amt, off);
    case FileKind::kMainJournal: return ReadJournal(f, buf, amt, off);
    case FileKind::kPlain: break;
  }
  return f->real->pMethods->xRead(f->real, buf, amt, off);
}

int SnapWrite(sqlite3_file* file, const void* buf, int amt, sqlite3_int64 off) {
  SnapFile* f = AsSnap(file);
  switch (f->kind) {
    case FileKind::kMainDb: return WriteMainDb(f, buf, amt, off);
    case FileKind::kMainJournal: return WriteJournal(f, buf, amt, off);
    case FileKind::kPlain: break;
  }
  return f->real->pMethods->xWrite(f->real, buf, amt, off);
}

// Sizes and offsets agree in both forms, since the transform maps each word in place.
int SnapTruncate(sqlite3_file* file, sqlite3_int64 size) {
  SnapFile* f = AsSnap(file);
  return f->real->pMethods->xTruncate(f->real, size);
}
int SnapSync(sqlite3_file* file, int flags) {
  SnapFile* f = AsSnap(file);
  return f->real->pMethods->xSync(f->real, flags);
}
int SnapFileSize(sqlite3_file* file, sqlite3_int64* size) {
  SnapFile* f = AsSnap(file);
  return f->real->pMethods->xFileSize(f->real, size);
}
int SnapLock(sqlite3_file* file, int level) {
  SnapFile* f = AsSnap(file);
  return f->real->pMethods->xLock(f->real, level);
}
int SnapUnlock(sqlite3_file* file, int level) {
  SnapFile* f = AsSnap(file);
  return f->real->pMethods->xUnlock(f->real, level);
}
int SnapCheckReservedLock(sqlite3_file* file, int* out) {
  SnapFile* f = AsSnap(file);
  return f->real->pMethods->xCheckReservedLock(f->real, out);
}
int SnapFileControl(sqlite3_file* file, int op, void* arg) {
  SnapFile* f = AsSnap(file);
  return f->real->pMethods->xFileControl(f->real, op, arg);
}
int SnapSectorSize(sqlite3_file* file) {
  SnapFile* f = AsSnap(file);
  return f->real->pMethods->xSectorSize(f->real);
}
int SnapDeviceCharacteristics(sqlite3_file* file) {
  SnapFile* f = AsSnap(file);
  // Batch-atomic writes would let SQLite skip the journal, whose images we transform.
  return f->real->pMethods->xDeviceCharacteristics(f->real) & ~SQLITE_IOCAP_BATCH_ATOMIC;
}

// Version 1: no shared memory and no xFetch, so neither WAL nor mmap can reach the pages.
const sqlite3_io_methods kSnapMethods = {
    1,
    SnapClose,
    SnapRead,
    SnapWrite,
    SnapTruncate,
    SnapSync,
    SnapFileSize,
    SnapLock,
    SnapUnlock,
    SnapCheckReservedLock,
    SnapFileControl,
    SnapSectorSize,
    SnapDeviceCharacteristics,
    nullptr,  // xShmMap
    nullptr,  // xShmLock
    nullptr,  // xShmBarrier
    nullptr,  // xShmUnmap
    nullptr,  // xFetch
    nullptr,  // xUnfetch
};

int SnapOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  // Cleared first so that on any failure SQLite sees no methods and never calls SnapClose on a
  // half-built object.
  file->pMethods = nullptr;
  // Write-ahead logs are refused, so a database can use only rollback journals, whose images are
  // transformed.
  if (flags & SQLITE_OPEN_WAL) return SQLITE_CANTOPEN;
  auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  // Zeroed so that a failed real open leaves its pMethods null unless the real VFS set them.
  std::memset(real, 0, static_cast<size_t>(RealVfs(vfs)->szOsFile));
  int rc = RealVfs(vfs)->xOpen(RealVfs(vfs), name, real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (real->pMethods) real->pMethods->xClose(real);
    return rc;
  }
  FileKind kind = FileKind::kPlain;
  if (flags & SQLITE_OPEN_MAIN_DB) kind = FileKind::kMainDb;
  if (flags & SQLITE_OPEN_MAIN_JOURNAL) kind = FileKind::kMainJournal;
  // Placement new at the front of SQLite's buffer; kRealOffset keeps this from reaching into the
  // real object.
  SnapFile* f = new (file) SnapFile{};
  f->real = real;
  f->kind = kind;
  f->base.pMethods = &kSnapMethods;
  return SQLITE_OK;
}

// Name-level calls need no transform and go straight to the default VFS.
int SnapDelete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return RealVfs(vfs)->xDelete(RealVfs(vfs), name, sync_dir);
}
int SnapAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return RealVfs(vfs)->xAccess(RealVfs(vfs), name, flags, out);
}
int SnapFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return RealVfs(vfs)->xFullPathname(RealVfs(vfs), name, n, out);
}
void* SnapDlOpen(sqlite3_vfs* vfs, const char* name) { return RealVfs(vfs)->xDlOpen(RealVfs(vfs), name); }
void SnapDlError(sqlite3_vfs* vfs, int n, char* msg) { RealVfs(vfs)->xDlError(RealVfs(vfs), n, msg); }
void (*SnapDlSym(sqlite3_vfs* vfs, void* lib, const char* sym))(void) {
  return RealVfs(vfs)->xDlSym(RealVfs(vfs), lib, sym);
}
void SnapDlClose(sqlite3_vfs* vfs, void* lib) { RealVfs(vfs)->xDlClose(RealVfs(vfs), lib); }
int SnapRandomness(sqlite3_vfs* vfs, int n, char* out) {
  return RealVfs(vfs)->xRandomness(RealVfs(vfs), n, out);
}
int SnapSleep(sqlite3_vfs* vfs, int micros) { return RealVfs(vfs)->xSleep(RealVfs(vfs), micros); }
int SnapCurrentTime(sqlite3_vfs* vfs, double* out) {
  return RealVfs(vfs)->xCurrentTime(RealVfs(vfs), out);
}
int SnapGetLastError(sqlite3_vfs* vfs, int n, char* out) {
  return RealVfs(vfs)->xGetLastError(RealVfs(vfs), n, out);
}
int SnapCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return RealVfs(vfs)->xCurrentTimeInt64(RealVfs(vfs), out);
}

constexpr const char* kVfsName = "snappage";

}  // namespace

const char* SnapPageVfsName() {
  // call_once registers only once, even when first calls run concurrently; the static vfs outlives
  // every connection that uses it.
  static std::once_flag once;
  static sqlite3_vfs vfs;
  std::call_once(once, [] {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    vfs = sqlite3_vfs{};
    vfs.iVersion = 2;
    // The real object sits after the padded SnapFile: with a real size of 120 and an offset of 80,
    // SQLite allocates 200.
    vfs.szOsFile = static_cast<int>(kRealOffset) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = kVfsName;
    vfs.pAppData = real;
    vfs.xOpen = SnapOpen;
    vfs.xDelete = SnapDelete;
    vfs.xAccess = SnapAccess;
    vfs.xFullPathname = SnapFullPathname;
    vfs.xDlOpen = SnapDlOpen;
    vfs.xDlError = SnapDlError;
    vfs.xDlSym = SnapDlSym;
    vfs.xDlClose = SnapDlClose;
    vfs.xRandomness = SnapRandomness;
    vfs.xSleep = SnapSleep;
    vfs.xCurrentTime = SnapCurrentTime;
    vfs.xGetLastError = SnapGetLastError;
    vfs.xCurrentTimeInt64 = SnapCurrentTimeInt64;
    // Registered without becoming the default, so only connections that name "snappage" use it.
    sqlite3_vfs_register(&vfs, 0);
  });
  return kVfsName;
}

}  // namespace platform_sqlite
