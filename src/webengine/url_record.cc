/*
 * Builds, writes and scans the records of the URL cache files. Writers call writeUrl, writeIndex
 * then patchIndex, and writeTime. Each puts little-endian words after a shared opening and
 * enciphers the text under the RC4 key its index picks. qorURLfile hands out key indexes in turn,
 * and qorURLwrapper keeps a locked counter of its own. Readers go through readHead, which checks
 * an opening and its head fields and otherwise slides to the next first magic word, and readText,
 * which deciphers the text after it. pos_ mirrors the stream position so reads one after another
 * skip the seek, and every write or scan marks it unknown.
 */
#include "webengine/url_record.h"

#include <strings.h>
#include <time.h>

#include <cstring>

#include "netenginer/net_log.h"
#include "netenginer/rc4.h"
#include "netenginer/zt/clock.h"
#include "webengine/engine_codes.h"
#include "webengine/url_cache_keys.h"
#include "url_normal_form.h"

namespace {

// Bytes read per step of the forward scan for an opening.
constexpr size_t kScanChunk = 4096;
// A head whose text length is not below this is rejected, which also bounds the text buffer in
// readText.
constexpr uint16_t kTextRoomLimit = 512;

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Rounds up to a multiple of 8: 5 gives 8, 8 stays 8, 9 gives 16. The 16-bit cast holds for texts
// up to kCacheTextMax.
uint16_t PaddedLength(size_t length) { return static_cast<uint16_t>((length + 7) & ~size_t{7}); }

// The key schedule of each of the 256 keys, made once: a record then costs a copy of its
// starting state instead of a schedule of its own.
struct KeyStates {
  uint8_t state[kUrlCacheKeys][kRc4StateSize];
  KeyStates() {
    for (unsigned k = 0; k < kUrlCacheKeys; ++k) RC4_Init(state[k], kUrlCacheKeyBytes, UrlCacheKey(k));
  }
};

// Works in place both ways, RC4 being its own inverse. The starting state is copied so the shared
// schedule stays untouched, and the static schedules are built on the first call.
void Cipher(uint8_t* bytes, size_t n, uint16_t key) {
  static const KeyStates schedules;
  uint8_t state[kRc4StateSize];
  std::memcpy(state, schedules.state[key % kUrlCacheKeys], sizeof state);
  RC4_Crypt(state, static_cast<uint32_t>(n), bytes);
}

// Writes the enciphered, zero-padded text after a record head; returns the padded length.
size_t PutText(uint8_t* out, std::string_view text, uint16_t key) {
  // Padding is zeroed before enciphering so the reader can cut the text at its first NUL; out
  // needs room for the padded length.
  const uint16_t n = PaddedLength(text.size());
  std::memset(out, 0, n);
  std::memcpy(out, text.data(), text.size());
  Cipher(out, n, key);
  return n;
}

// The 12-byte opening every record type shares: both magic words, then the type.
void PutOpening(uint8_t* out, uint32_t type) {
  PutU32(out, kCacheMagic1);
  PutU32(out + 4, kCacheMagic2);
  PutU32(out + 8, type);
}

// The text of a record: deciphered and cut at its first NUL.
std::string TakeText(uint8_t* bytes, uint16_t n, uint16_t key) {
  // strnlen bounds the cut at n, so a text that fills its padding with no NUL still ends.
  Cipher(bytes, n, key);
  return std::string(reinterpret_cast<char*>(bytes), strnlen(reinterpret_cast<char*>(bytes), n));
}

}  // namespace

bool CacheHostOf(std::string_view written, std::string* key) {
  thread_local std::string normal;  // reused: a lookup costs no allocation
  // The key is copied out of the thread's reused buffer, so the next call on this thread does not
  // disturb it.
  tess_url::NormalUrlInto(written, &normal);
  return CacheHostOfNormal(normal, key);
}

bool CacheHostOfNormal(std::string_view url, std::string* key) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme + 3);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view host = rest.substr(0, slash);
  if (host.size() >= 4 && strncasecmp(host.data(), "www.", 4) == 0) host.remove_prefix(4);
  // The port goes; an IPv6 literal keeps its brackets and the colons inside them.
  host = host.substr(0, host.find(':', host.empty() || host[0] != '[' ? 0 : host.find(']')));
  const size_t dot = host.rfind('.');
  if (dot != std::string_view::npos && dot > 7) host = host.substr(0, dot);
  key->assign(host);
  return true;
}

bool IsRecordableText(std::string_view text) {
  return !text.empty() && text.size() <= kCacheTextMax && text.find('\0') == std::string_view::npos;
}

bool IsCacheUrlKind(uint32_t kind) {
  return kind == _JOB_STARTPAGE || kind == _JOB_INDEXPAGE || kind == _JOB_CONTENTPAGE ||
         kind == _JOB_DOWNLOAD;
}

size_t BuildUrlRecord(uint8_t* out, std::string_view url, uint32_t kind, uint16_t key) {
  if (!out || !IsRecordableText(url) || !IsCacheUrlKind(kind)) return 0;
  PutOpening(out, kCacheUrlType);
  PutU32(out + 12, kind);
  PutU16(out + 16, key);
  // The head stores the padded length, not the URL's own; readers recover the URL by the NUL cut.
  PutU16(out + 18, PaddedLength(url.size()));
  return kCacheUrlHead + PutText(out + kCacheUrlHead, url, key);
}

// Returns the current index and advances it, wrapping 255 to 0.
uint16_t qorURLfile::takeKey() {
  const uint16_t key = key_;
  key_ = static_cast<uint16_t>((key_ + 1) % kUrlCacheKeys);
  return key;
}

int qorURLfile::writeBytes(const void* bytes, size_t n) {
  if (!stream_) return -1;
  // A write moves the stream, so the tracked read position is dropped.
  pos_ = -1;
  return std::fwrite(bytes, 1, n, stream_) == n ? 0 : -1;
}

int qorURLfile::writeUrl(std::string_view url, uint32_t kind) {
  uint8_t record[kCacheRecordMax];
  if (!stream_) return -1;
  const size_t n = BuildUrlRecord(record, url, kind, key_);
  if (!n) return -1;
  // The key is taken only once the record is built, so a refused URL uses up no key index.
  takeKey();
  return writeBytes(record, n);
}

int qorURLfile::writeIndex(std::string_view host, uint32_t count) {
  uint8_t record[kCacheRecordMax];
  if (!stream_ || !IsRecordableText(host)) return -1;
  pos_ = -1;
  // Taken before writing, so patch_at_ ends up at the count word 12 bytes into this record.
  const int64_t at = ftello(stream_);
  if (at < 0) return -1;
  const uint16_t key = takeKey();
  PutOpening(record, kCacheIndexType);
  PutU32(record + 12, count);
  // A next-offset of 0 marks a block whose end is not written yet.
  PutU32(record + 16, 0);
  PutU16(record + 20, key);
  PutU16(record + 22, PaddedLength(host.size()));
  const size_t n = kCacheIndexHead + PutText(record + kCacheIndexHead, host, key);
  if (writeBytes(record, n) != 0) return -1;
  patch_at_ = at + 12;
  return 0;
}

int qorURLfile::patchIndex(uint32_t count) {
  if (!stream_ || patch_at_ < 0) return -1;
  pos_ = -1;
  const int64_t end = ftello(stream_);
  // The end must fit the 32-bit next-offset word.
  if (end < 0 || end > int64_t{UINT32_MAX}) return -1;
  uint8_t words[8];
  PutU32(words, count);
  PutU32(words + 4, static_cast<uint32_t>(end));
  pos_ = -1;
  // On failure patch_at_ is kept and the stream is not moved back to the end.
  if (fseeko(stream_, patch_at_, SEEK_SET) != 0 || writeBytes(words, sizeof words) != 0) return -1;
  // Cleared so a second patch without a new index record is refused.
  patch_at_ = -1;
  return fseeko(stream_, end, SEEK_SET) == 0 ? 0 : -1;
}

int qorURLfile::writeTime() {
  uint8_t record[kCacheTimeBytes];
  const time_t now = static_cast<time_t>(zt::GetClock().WallSeconds());
  struct tm tm {};
  gmtime_r(&now, &tm);
  PutOpening(record, kCacheTimeType);
  char stamp[64];
  // The year is kept to four digits; copying the 16 bytes after the opening drops the NUL that
  // snprintf adds.
  std::snprintf(stamp, sizeof stamp, "<%04d%02d%02d%02d%02d%02d>", (tm.tm_year + 1900) % 10000,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::memcpy(record + 12, stamp, kCacheTimeBytes - 12);
  return writeBytes(record, kCacheTimeBytes);
}

bool qorURLfile::seek(int64_t pos) {
  // A seek to the known position costs nothing; a failed seek leaves the position unknown.
  if (pos == pos_) return true;
  if (fseeko(stream_, pos, SEEK_SET) != 0) {
    pos_ = -1;
    return false;
  }
  pos_ = pos;
  return true;
}

bool qorURLfile::read(void* bytes, size_t n) {
  const size_t got = std::fread(bytes, 1, n, stream_);
  // Counts what was actually read, even a short read, so the tracked position stays true.
  if (pos_ >= 0) pos_ += static_cast<int64_t>(got);
  return got == n;
}

int64_t qorURLfile::here() {
  // Asked of the stream only when unknown, such as after a write or a scan.
  if (pos_ < 0) pos_ = ftello(stream_);
  return pos_;
}

int64_t qorURLfile::nextOpening(int64_t from) {
  uint8_t chunk[kScanChunk];
  for (;;) {
    if (!seek(from)) return -1;
    const size_t n = std::fread(chunk, 1, sizeof chunk, stream_);
    // The scan reads past what pos_ records, so it is dropped.
    pos_ = -1;
    // Fewer than 4 bytes cannot hold a magic word; this is how the end of the file ends the
    // search.
    if (n < 4) return -1;
    size_t i = 0;
    while (i + 4 <= n && GetU32(chunk + i) != kCacheMagic1) ++i;
    if (i + 4 <= n) return from + static_cast<int64_t>(i);
    // Steps back 3 bytes so a magic word split across two chunks is still found: a full chunk with
    // no match moves from by 4093.
    from += static_cast<int64_t>(n - 3);
  }
}

int64_t qorURLfile::readHead(uint8_t* head, uint32_t* type, int64_t start) {
  if (!stream_) return -1;
  // A start of -1 means wherever the stream stands now.
  int64_t pos = start >= 0 ? start : here();
  if (pos < 0) return -1;
  for (;;) {
    // The 20 bytes of a URL head are enough to tell the type; an index head reads its last 4 bytes
    // only when its type says so.
    if (!seek(pos) || !read(head, kCacheUrlHead)) return -1;
    if (GetU32(head) == kCacheMagic1 && GetU32(head + 4) == kCacheMagic2) {
      const uint32_t t = GetU32(head + 8);
      // Every field is checked so that the magic words turning up inside enciphered text are not
      // taken for a record.
      if (t == kCacheUrlType && IsCacheUrlKind(GetU32(head + 12)) && GetU16(head + 16) < kUrlCacheKeys &&
          GetU16(head + 18) < kTextRoomLimit) {
        *type = t;
        return pos;
      }
      if (t == kCacheIndexType && read(head + kCacheUrlHead, kCacheIndexHead - kCacheUrlHead) &&
          GetU16(head + 20) < kUrlCacheKeys && GetU16(head + 22) < kTextRoomLimit) {
        *type = t;
        return pos;
      }
    }
    // Not a valid record: the search goes on from the next byte, so an opening inside a rejected
    // head is still tried.
    pos = nextOpening(pos + 1);
    if (pos < 0) return -1;
  }
}

int64_t qorURLfile::readAny(uint32_t* type, int64_t start) {
  uint8_t head[kCacheIndexHead];
  return readHead(head, type, start);
}

int64_t qorURLfile::readText(uint32_t want, uint8_t* head, std::string* text, int64_t start) {
  int64_t pos = start;
  for (;;) {
    uint32_t type = 0;
    const int64_t at = readHead(head, &type, pos);
    if (at < 0) return -1;
    // A valid record of the other type is stepped over from one byte past its opening, and
    // readHead's scan finds the next opening.
    if (type != want) {
      pos = at + 1;
      continue;
    }
    // The key index and length sit at 16 in a URL head and at 20 in an index head.
    const size_t key_at = want == kCacheUrlType ? 16 : 20;
    const uint16_t key = GetU16(head + key_at), n = GetU16(head + key_at + 2);
    uint8_t bytes[kTextRoomLimit];
    // readHead guarantees n is below 512, so the padded text fits the buffer.
    if (!read(bytes, n)) return -1;
    // A null text skips deciphering, but the stream has still moved past the text.
    if (text) *text = TakeText(bytes, n, key);
    return at;
  }
}

int64_t qorURLfile::readUrl(std::string* text, uint32_t* kind, int64_t start) {
  uint8_t head[kCacheIndexHead];
  const int64_t at = readText(kCacheUrlType, head, text, start);
  // The kind is set only on success, so at the end of the file it keeps its old value.
  if (at >= 0 && kind) *kind = GetU32(head + 12);
  return at;
}

int64_t qorURLfile::readIndex(std::string* host, uint32_t* count, uint32_t* next, int64_t start) {
  uint8_t head[kCacheIndexHead];
  const int64_t at = readText(kCacheIndexType, head, host, start);
  if (at >= 0 && count) *count = GetU32(head + 12);
  if (at >= 0 && next) *next = GetU32(head + 16);
  return at;
}

qorURLwrapper* qorURLwrapper::instance() {
  // A function-local static: built on the first call and destroyed at process exit.
  static qorURLwrapper wrapper;
  return &wrapper;
}

qorURLwrapper::~qorURLwrapper() { NETLOG(3, "~qorURLwrapper"); }

size_t qorURLwrapper::pack(std::string_view url, uint32_t kind, uint8_t* out) {
  // Held over the build and the counter step, so concurrent calls take successive key indexes.
  std::lock_guard<std::mutex> lock(lock_);
  const size_t n = BuildUrlRecord(out, url, kind, key_);
  // The counter moves only when a record was built.
  if (n) key_ = static_cast<uint16_t>((key_ + 1) % kUrlCacheKeys);
  return n;
}
