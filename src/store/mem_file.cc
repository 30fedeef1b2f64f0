#include "store/mem_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "netenginer/net_log.h"
#include "netenginer/pool_wait.h"
#include "platform/os/atomic_file.h"

// 4096 data bytes and the link to the next chunk as a 32-bit offset from the heap, so a chunk
// is 4100 bytes on 64-bit too.
struct qorMemChunk {
  uint8_t data[qorMemFile::kChunkData];
  uint32_t next;  // byte offset of the next chunk from the heap start + 1; 0 at the end
};
static_assert(sizeof(qorMemChunk) == qorMemFile::kChunkBytes);

namespace {

constexpr char kTag[] = "store/memfile";

constexpr int kGather = 64;  // chunks per gathered write

// Writes every byte of parts[0, count), going on after short writes; false (errno set) when
// the file takes no more.
bool WriteAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    ssize_t n = ::writev(fd, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

// Makes the folder of `name` again, with its parents. False (errno set) when it cannot be made.
bool MakeFolderOf(const char* name) {
  const std::filesystem::path folder = std::filesystem::path(name).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    errno = ec.value();
    return false;
  }
  NETLOG(1, "qorMemFile: made the removed folder " << folder.string() << " again");
  return true;
}

bool IsRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

qorMemFile::qorMemFile(size_t heap_bytes) {
  heap_ = new (std::nothrow) uint8_t[heap_bytes];
  if (!heap_) return;
  NETLOG(3, "### qorMemFile: addrHeap alloc = 0x" << pool_wait::HexAddress(heap_));
  handle_ = Ram_InitialSystem(heap_, heap_bytes, 257);
  if (!handle_) return;
  Ram_SetLock(handle_, &heap_lock_);
  void* table = Ram_Alloc(handle_, sizeof(qorMemSlot) * kSlots, kTag, __LINE__);
  if (!table) return;
  slots_ = static_cast<qorMemSlot*>(table);
  for (int i = 0; i < kSlots; ++i) resetSlot(slots_[i]);
}

qorMemFile::~qorMemFile() {
  if (slots_) {
    // The writers finish their slots before the store goes; a slot still unfinished here is
    // not written, and a partial file it left is removed.
    for (int i = 0; i < kSlots; ++i) {
      if (slots_[i].status != kSlotFree) {
        dropFile(slots_[i]);
        freeChain(slots_[i]);
      }
    }
    Ram_Free(handle_, slots_, kTag, __LINE__);
  }
  if (handle_) {
    Ram_ClearLock(handle_);
    Ram_Exit(handle_);
  }
  NETLOG(3, "### qorMemFile: addrHeap free = 0x" << pool_wait::HexAddress(heap_));
  delete[] heap_;
}

// A slot being written out by its owner is nobody else's to touch until that write ends.
bool qorMemFile::valid(int slot) const {
  return slots_ && slot >= 0 && slot < kSlots && slots_[slot].status != kSlotFree &&
         !slots_[slot].writing;
}

qorMemChunk* qorMemFile::next(const qorMemChunk* c) const {
  return c->next ? reinterpret_cast<qorMemChunk*>(heap_ + c->next - 1) : nullptr;
}

void qorMemFile::link(qorMemChunk* c, qorMemChunk* after) {
  c->next = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(after) - heap_) + 1;
}

qorMemChunk* qorMemFile::newChunk(int line) {
  auto* c = static_cast<qorMemChunk*>(Ram_Alloc(handle_, kChunkBytes, kTag, line));
  if (c) c->next = 0;
  return c;
}

qorMemChunk* qorMemFile::allocmem(int slot) {
  qorMemChunk* c = newChunk(318);
  if (c) return c;
  collect(slot, kChunkBytes);
  c = newChunk(323);
  if (!c) NETLOG(2, "!!! qorMemFile::allocmem null");
  return c;
}

int qorMemFile::freeChain(qorMemSlot& s) {
  int released = 0;
  qorMemChunk* c = s.first;
  while (c) {
    qorMemChunk* after = next(c);
    Ram_Free(handle_, c, kTag, __LINE__);
    released += kChunkBytes;
    c = after;
  }
  s.first = s.current = nullptr;
  s.held = 0;
  s.fill = 0;
  return released;
}

void qorMemFile::resetSlot(qorMemSlot& s) {
  std::memset(&s, 0, sizeof s);
  s.fd = -1;
}

// Closes the slot's disk file and takes back what this slot put on disk: a created file's
// temp file is deleted, an appended file cut back to what its successful dumps wrote.
void qorMemFile::dropFile(qorMemSlot& s) {
  if (s.fd < 0) return;
  ::close(s.fd);
  s.fd = -1;
  takeBack(s);
}

void qorMemFile::takeBack(const qorMemSlot& s) {
  if (s.mode == kSlotCreate) {
    if (s.temp[0] && ::unlink(s.temp) == 0) NETLOG(3, "delete file : " << s.name);
  } else if (!s.regular) {
    // a device or pipe is never cut
  } else if (::truncate(s.name, s.base_length + static_cast<off_t>(s.total)) != 0) {
    NETLOG(0, "qorMemFile: cannot cut back " << s.name << " : " << std::strerror(errno));
  }
}

// A download that cannot be written is given up: its memory is freed and its temp file removed.
// An appended log keeps its bytes for the next dump and loses on disk only what the failed
// dump had added; its file is opened afresh at that dump.
void qorMemFile::fail(int slot, Dump& result) {
  qorMemSlot& s = slots_[slot];
  const int error = errno;
  NETLOG(0, "qorMemFile::dump fail " << s.name << " : " << std::strerror(error));
  result.ok = false;
  result.error = error;
  if (s.mode == kSlotAppend) {
    dropFile(s);
    return;
  }
  dropFile(s);
  result.released += freeChain(s);
  s.failed = true;
  s.error = error;
  finishFailed(slot);
}

// A failed slot that is closed is freed at once; an open one waits for its close or remove.
void qorMemFile::finishFailed(int slot) {
  if (slots_[slot].status != kSlotClosed) return;
  resetSlot(slots_[slot]);
  notifyAll(slot, kSlotFree, 0, nullptr);
}

// Opens the slot's disk file at its first dump (or again after a failed one): a temp file
// beside the name for a created file, the file itself for an appended one. False (errno set)
// when it cannot be had.
bool qorMemFile::openFile(qorMemSlot& s) const {
  if (s.mode == kSlotCreate) {
    std::string temp;
    s.fd = tess::CreateTempFileBeside(s.name, tess::kPublicFileMode, &temp);
    if (s.fd < 0 && errno == ENOENT && s.make_folder && MakeFolderOf(s.name))
      s.fd = tess::CreateTempFileBeside(s.name, tess::kPublicFileMode, &temp);
    if (s.fd < 0) return false;
    std::memcpy(s.temp, temp.c_str(), std::min(temp.size() + 1, sizeof s.temp));
    s.temp[sizeof s.temp - 1] = '\0';  // always fits: the folder of a name and a short name
    s.regular = true;
    return true;
  }
  s.fd = ::open(s.name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (s.fd < 0) return false;
  s.regular = IsRegularFile(s.fd);
  if (!s.regular) return true;
  const off_t end = ::lseek(s.fd, 0, SEEK_END);
  if (end < 0) {
    const int error = errno;
    ::close(s.fd);
    s.fd = -1;  // nothing was written, so nothing is taken back
    errno = error;
    return false;
  }
  s.base_length = static_cast<long>(end) - static_cast<long>(s.total);
  return true;
}

// Writes every held byte to the slot's file, opening it when needed; the chunks stay until
// the caller frees them. False on any failure.
bool qorMemFile::writeOut(qorMemSlot& s) const {
  if (s.fd < 0 && !openFile(s)) return false;
  // The chain goes to the descriptor in gathered writes, a run of chunks per call, past
  // stdio, which holds nothing of it: one system call per chunk made the write-out slow.
  const int fd = s.fd;
  iovec parts[kGather];
  for (const qorMemChunk* c = s.first; c;) {
    int k = 0;
    for (; c && k < kGather; c = next(c)) {
      size_t n = next(c) ? kChunkData : static_cast<size_t>(s.fill);
      if (n == 0) continue;
      parts[k].iov_base = const_cast<uint8_t*>(c->data);
      parts[k].iov_len = n;
      ++k;
    }
    if (!WriteAll(fd, parts, k)) return false;
  }
  return true;
}

// Writes a closed slot's held bytes and closes its file; a created file is synced and gets
// its name, unless a file of that name exists. It touches only `s` and its chain, so it may run
// on a copy of the slot without the store lock.
qorMemFile::Written qorMemFile::writeClosed(qorMemSlot& s, bool hand_over) const {
  Written w;
  w.had_file = s.held > 0 || s.fd >= 0;
  if (s.held > 0 && !writeOut(s)) {
    w.wrote = false;
    w.error = errno;
    return w;
  }
  if (s.fd < 0) return w;
  if (hand_over && s.mode == kSlotCreate) {
    w.handed = true;
    return w;
  }
  const int fd = s.fd;
  s.fd = -1;
  const bool closed = s.mode == kSlotCreate
                          ? tess::CommitTempFile(fd, s.temp, s.name, tess::Placing::kKeepExisting)
                          : ::close(fd) == 0;
  if (!closed) {
    w.closed = false;
    w.error = errno;
  }
  return w;
}

// The rest of a closed slot's dump once its file was written: frees its memory, takes back
// a file that failed, sends the notices and frees the slot.
qorMemFile::Dump qorMemFile::finishClosed(int slot, const Written& w) {
  qorMemSlot& s = slots_[slot];
  Dump result;
  if (!w.wrote) {
    errno = w.error;
    fail(slot, result);
    return result;
  }
  s.total += static_cast<uint64_t>(s.held);
  result.released += freeChain(s);

  std::string name = NetLog_Passes(2) ? s.name : "";  // the record is cleared when finished
  if (!w.closed) {
    // The data may not all have reached the disk: take the file back.
    NETLOG(0, "qorMemFile::dump fail " << s.name << " : " << std::strerror(w.error));
    takeBack(s);
    resetSlot(s);
    notifyAll(slot, kSlotFree, 0, nullptr);
    result.ok = false;
    result.error = w.error;
    return result;
  }
  // A slot that never held a byte leaves no file and is no stored file.
  if (w.had_file) {
    int bytes = static_cast<int>(std::min<uint64_t>(s.total, INT32_MAX));
    notifyAll(slot, kSlotWrittenOut, bytes, &s);
  }
  resetSlot(s);
  NETLOG(2, "qorMemFile::dump = " << name << " [" << result.released << "] status=" << s.status);
  notifyAll(slot, s.status, 0, nullptr);
  return result;
}

qorMemFile::Dump qorMemFile::dump(int slot) {
  qorMemSlot& s = slots_[slot];
  Dump result;
  if (s.failed) {
    result.ok = false;
    result.error = s.error;
    finishFailed(slot);
    return result;
  }
  if (s.status == kSlotClosed) return finishClosed(slot, writeClosed(s));
  if (s.held == 0) return result;
  if (!writeOut(s)) {
    fail(slot, result);
    return result;
  }
  s.total += static_cast<uint64_t>(s.held);
  result.released += freeChain(s);
  // An open slot keeps its file, so its later dumps append. It gets a fresh chunk without
  // collection, which could recurse into this dump; when none is left, the next write gets one
  // through the usual path.
  s.first = s.current = newChunk(__LINE__);
  if (s.first) result.retaken = kChunkBytes;
  NETLOG(2, "qorMemFile::dump = " << (NetLog_Passes(2) ? s.name : "") << " [" << result.released
                                  << "] status=" << s.status);
  notifyAll(slot, s.status, 0, nullptr);
  return result;
}

void qorMemFile::collect(int slot, int bytes) {
  const int target = bytes + 16;
  int sum = 0;
  for (int i = 0; i < kSlots; ++i)
    if (slots_[i].status == kSlotClosed && !slots_[i].writing) sum += dump(i).net();
  NETLOG(3, "#1 qorMemFile::GC->" << sum);
  if (sum >= target) return;
  for (int i = 0; i < kSlots && sum < target; ++i)
    if (i != slot && slots_[i].status == kSlotOpen) sum += dump(i).net();
  if (sum >= target) {
    NETLOG(3, "#2 qorMemFile::GC->" << sum);
    return;
  }
  if (slot >= 0 && slot < kSlots && slots_[slot].status == kSlotOpen) sum += dump(slot).net();
  NETLOG(3, "#3 qorMemFile::GC->" << sum);
}

void qorMemFile::notifyAll(int slot, int code, int bytes, const qorMemSlot* record) {
  for (qorMemFileObserver* o : observers_) o->notify(slot, code, bytes, record);
}

int qorMemFile::open(const char* name, int mode) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!slots_ || !name || std::strlen(name) > kMaxName) return -1;
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i)
    if (slots_[i].status == kSlotFree) slot = i;
  if (slot < 0) return -1;
  qorMemChunk* c = allocmem(-1);
  if (!c) return -1;
  qorMemSlot& s = slots_[slot];
  resetSlot(s);
  std::strcpy(s.name, name);
  s.status = kSlotOpen;
  s.mode = mode == kSlotAppend ? kSlotAppend : kSlotCreate;
  s.make_folder = mode == kSlotCreateMakingFolder;
  s.first = s.current = c;
  return slot;
}

int qorMemFile::write(const void* data, uint32_t length, int slot) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!valid(slot) || length == 0 || !data) return 0;
  qorMemSlot& s = slots_[slot];
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint32_t copied = 0;
  while (copied < length && !s.failed) {
    if (!s.current) {
      qorMemChunk* c = allocmem(slot);
      if (!c) break;
      if (s.failed || s.current) {
        Ram_Free(handle_, c, kTag, __LINE__);
        continue;
      }
      s.first = s.current = c;
      s.fill = 0;
    }
    uint32_t room = static_cast<uint32_t>(kChunkData - s.fill);
    uint32_t rest = length - copied;
    if (rest <= room) {
      std::memcpy(s.current->data + s.fill, in + copied, rest);
      s.fill += static_cast<int>(rest);
      s.held += static_cast<int>(rest);
      copied += rest;
      break;
    }
    std::memcpy(s.current->data + s.fill, in + copied, room);
    s.fill = kChunkData;
    s.held += static_cast<int>(room);
    copied += room;
    qorMemChunk* c = allocmem(slot);
    if (!c) break;
    if (s.failed) {
      Ram_Free(handle_, c, kTag, __LINE__);
      break;
    }
    if (s.held > 0) {
      link(s.current, c);
      s.current = c;
    } else if (!s.current) {
      s.first = s.current = c;  // dumped meanwhile, and it got no fresh chunk
    } else {
      Ram_Free(handle_, c, kTag, __LINE__);  // dumped meanwhile; it has a fresh chunk
    }
    s.fill = 0;
  }
  return static_cast<int>(copied);
}

bool qorMemFile::close(int slot) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!valid(slot)) return false;
  slots_[slot].status = kSlotClosed;
  return true;
}

void qorMemFile::remove(int slot) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!valid(slot)) return;
  qorMemSlot& s = slots_[slot];
  dropFile(s);
  freeChain(s);
  resetSlot(s);
}

int qorMemFile::status(int slot) {
  std::lock_guard<std::mutex> guard(lock_);
  return slots_ && slot >= 0 && slot < kSlots ? slots_[slot].status : kSlotFree;
}

int qorMemFile::flush(int slot) { return flush(slot, nullptr); }

int qorMemFile::flush(int slot, int* error) {
  std::lock_guard<std::mutex> guard(lock_);
  if (error) *error = 0;
  if (!valid(slot)) return 0;
  Dump d = dump(slot);
  if (error) *error = d.error;
  return d.ok ? d.released : -1;
}

int qorMemFile::failure(int slot) {
  std::lock_guard<std::mutex> guard(lock_);
  return valid(slot) && slots_[slot].failed ? slots_[slot].error : 0;
}

bool qorMemFile::beginWriteout(int slot, Writeout* out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!valid(slot) || slots_[slot].status != kSlotClosed || slots_[slot].failed) return false;
  slots_[slot].writing = true;
  out->slot = slot;
  out->record = slots_[slot];
  return true;
}

void qorMemFile::writeOutside(Writeout* out) const { out->written = writeClosed(out->record, out->hand_over); }

// A written file left open goes to the caller with its temp name; the slot forgets it, so
// nothing here closes or removes it. Returns the bytes of memory freed.
int qorMemFile::handOver(int slot, Writeout* out) {
  qorMemSlot& s = slots_[slot];
  out->handed.fd = s.fd;
  out->handed.temp = s.temp;
  out->handed.path = s.name;
  out->handed.error = 0;
  out->handed_bytes = s.total + static_cast<uint64_t>(s.held);
  const int released = freeChain(s);
  resetSlot(s);
  notifyAll(slot, kSlotFree, 0, nullptr);
  return released;
}

int qorMemFile::endWriteout(Writeout* out) {
  std::lock_guard<std::mutex> guard(lock_);
  const int slot = out->slot;
  if (!slots_ || slot < 0 || slot >= kSlots || !slots_[slot].writing) return -1;
  qorMemSlot& s = slots_[slot];
  // What the write did to the file: a failed write leaves it open for fail() to take back.
  s.fd = out->record.fd;
  std::memcpy(s.temp, out->record.temp, sizeof s.temp);
  s.regular = out->record.regular;
  s.base_length = out->record.base_length;
  s.writing = false;
  out->slot = -1;
  if (out->written.handed) return handOver(slot, out);
  Dump d = finishClosed(slot, out->written);
  return d.ok ? d.released : -1;
}

void qorMemFile::addObserver(qorMemFileObserver* observer) {
  std::lock_guard<std::mutex> guard(lock_);
  observers_.push_back(observer);
}

void qorMemFile::removeObserver(qorMemFileObserver* observer) {
  std::lock_guard<std::mutex> guard(lock_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

bool qorMemFile::inspect(int slot, int* chunks, int* held, int* fill) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!valid(slot)) return false;
  const qorMemSlot& s = slots_[slot];
  int n = 0;
  for (qorMemChunk* c = s.first; c; c = next(c)) ++n;
  *chunks = n;
  *held = s.held;
  *fill = s.fill;
  return true;
}
