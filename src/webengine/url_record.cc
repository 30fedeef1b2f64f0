#include "webengine/url_record.h"

#include <strings.h>
#include <time.h>

#include <cstring>

#include "dorovor/rc4.h"
#include "netenginer/net_log.h"
#include "webengine/engine_codes.h"
#include "webengine/url_cache_keys.h"

namespace {

constexpr size_t kScanChunk = 4096;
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

uint16_t PaddedLength(size_t length) { return static_cast<uint16_t>((length + 7) & ~size_t{7}); }

void Cipher(uint8_t* bytes, size_t n, uint16_t key) {
  uint8_t state[kRc4StateSize];
  RC4_Init(state, kUrlCacheKeyBytes, UrlCacheKey(key));
  RC4_Crypt(state, static_cast<uint32_t>(n), bytes);
}

// Writes the enciphered, zero-padded text after a record head; returns the padded length.
size_t PutText(uint8_t* out, std::string_view text, uint16_t key) {
  const uint16_t n = PaddedLength(text.size());
  std::memset(out, 0, n);
  std::memcpy(out, text.data(), text.size());
  Cipher(out, n, key);
  return n;
}

void PutOpening(uint8_t* out, uint32_t type) {
  PutU32(out, kCacheMagic1);
  PutU32(out + 4, kCacheMagic2);
  PutU32(out + 8, type);
}

bool Recordable(std::string_view text) {
  return !text.empty() && text.size() <= kCacheTextMax && text.find('\0') == std::string_view::npos;
}

// The text of a record: deciphered and cut at its first NUL.
std::string TakeText(uint8_t* bytes, uint16_t n, uint16_t key) {
  Cipher(bytes, n, key);
  return std::string(reinterpret_cast<char*>(bytes), strnlen(reinterpret_cast<char*>(bytes), n));
}

}  // namespace

bool CacheHostOf(std::string_view url, std::string* key) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme + 3);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view host = rest.substr(0, slash);
  if (host.size() >= 4 && strncasecmp(host.data(), "www.", 4) == 0) host.remove_prefix(4);
  host = host.substr(0, host.find(':'));
  const size_t dot = host.rfind('.');
  if (dot != std::string_view::npos && dot > 7) host = host.substr(0, dot);
  key->assign(host);
  return true;
}

bool IsCacheUrlKind(uint32_t kind) {
  return kind == _JOB_STARTPAGE || kind == _JOB_INDEXPAGE || kind == _JOB_CONTENTPAGE ||
         kind == _JOB_DOWNLOAD;
}

size_t BuildUrlRecord(uint8_t* out, std::string_view url, uint32_t kind, uint16_t key) {
  if (!out || !Recordable(url) || !IsCacheUrlKind(kind)) return 0;
  PutOpening(out, kCacheUrlType);
  PutU32(out + 12, kind);
  PutU16(out + 16, key);
  PutU16(out + 18, PaddedLength(url.size()));
  return kCacheUrlHead + PutText(out + kCacheUrlHead, url, key);
}

uint16_t qorURLfile::takeKey() {
  const uint16_t key = key_;
  key_ = static_cast<uint16_t>((key_ + 1) % kUrlCacheKeys);
  return key;
}

int qorURLfile::writeBytes(const void* bytes, size_t n) {
  if (!stream_) return -1;
  return std::fwrite(bytes, 1, n, stream_) == n ? 0 : -1;
}

int qorURLfile::writeUrl(std::string_view url, uint32_t kind) {
  uint8_t record[kCacheRecordMax];
  if (!stream_) return -1;
  const size_t n = BuildUrlRecord(record, url, kind, key_);
  if (!n) return -1;
  takeKey();
  return writeBytes(record, n);
}

int qorURLfile::writeIndex(std::string_view host, uint32_t count) {
  uint8_t record[kCacheRecordMax];
  if (!stream_ || !Recordable(host)) return -1;
  const int64_t at = ftello(stream_);
  if (at < 0) return -1;
  const uint16_t key = takeKey();
  PutOpening(record, kCacheIndexType);
  PutU32(record + 12, count);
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
  const int64_t end = ftello(stream_);
  if (end < 0 || end > int64_t{UINT32_MAX}) return -1;
  uint8_t words[8];
  PutU32(words, count);
  PutU32(words + 4, static_cast<uint32_t>(end));
  if (fseeko(stream_, patch_at_, SEEK_SET) != 0 || writeBytes(words, sizeof words) != 0) return -1;
  patch_at_ = -1;
  return fseeko(stream_, end, SEEK_SET) == 0 ? 0 : -1;
}

int qorURLfile::writeTime() {
  uint8_t record[kCacheTimeBytes];
  const time_t now = time(nullptr);
  struct tm tm {};
  gmtime_r(&now, &tm);
  PutOpening(record, kCacheTimeType);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "<%04d%02d%02d%02d%02d%02d>", (tm.tm_year + 1900) % 10000,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::memcpy(record + 12, stamp, kCacheTimeBytes - 12);
  return writeBytes(record, kCacheTimeBytes);
}

int64_t qorURLfile::readAny(uint32_t* type, int64_t start) {
  if (!stream_) return -1;
  int64_t pos = start >= 0 ? start : ftello(stream_);
  if (pos < 0) return -1;
  uint8_t head[kCacheIndexHead];
  for (;;) {
    if (fseeko(stream_, pos, SEEK_SET) != 0) return -1;
    const size_t got = std::fread(head, 1, sizeof head, stream_);
    if (got < kCacheUrlHead) return -1;
    const uint32_t t = GetU32(head + 8);
    if (GetU32(head) == kCacheMagic1 && GetU32(head + 4) == kCacheMagic2) {
      bool valid = false;
      if (t == kCacheUrlType)
        valid = IsCacheUrlKind(GetU32(head + 12)) && GetU16(head + 16) < kUrlCacheKeys &&
                GetU16(head + 18) < kTextRoomLimit;
      else if (t == kCacheIndexType)
        valid = got == sizeof head && GetU16(head + 20) < kUrlCacheKeys && GetU16(head + 22) < kTextRoomLimit;
      if (valid) {
        *type = t;
        const int64_t after = pos + static_cast<int64_t>(t == kCacheUrlType ? kCacheUrlHead : kCacheIndexHead);
        return fseeko(stream_, after, SEEK_SET) == 0 ? pos : -1;
      }
    }
    // Slide to the next place where the first magic word stands.
    uint8_t chunk[kScanChunk];
    int64_t from = pos + 1;
    for (;;) {
      if (fseeko(stream_, from, SEEK_SET) != 0) return -1;
      const size_t n = std::fread(chunk, 1, sizeof chunk, stream_);
      if (n < 4) return -1;
      size_t i = 0;
      while (i + 4 <= n && GetU32(chunk + i) != kCacheMagic1) ++i;
      if (i + 4 <= n) {
        pos = from + static_cast<int64_t>(i);
        break;
      }
      from += static_cast<int64_t>(n - 3);
    }
  }
}

int64_t qorURLfile::readUrl(std::string* text, uint32_t* kind, int64_t start) {
  int64_t pos = start;
  for (;;) {
    uint32_t type = 0;
    const int64_t at = readAny(&type, pos);
    if (at < 0) return -1;
    uint8_t head[kCacheUrlHead];
    if (fseeko(stream_, at, SEEK_SET) != 0 || std::fread(head, 1, sizeof head, stream_) != sizeof head) return -1;
    if (type != kCacheUrlType) {
      pos = at + 1;
      continue;
    }
    const uint16_t key = GetU16(head + 16), n = GetU16(head + 18);
    uint8_t bytes[kTextRoomLimit];
    if (std::fread(bytes, 1, n, stream_) != n) return -1;
    if (kind) *kind = GetU32(head + 12);
    if (text) *text = TakeText(bytes, n, key);
    return at;
  }
}

int64_t qorURLfile::readIndex(std::string* host, uint32_t* count, uint32_t* next, int64_t start) {
  int64_t pos = start;
  for (;;) {
    uint32_t type = 0;
    const int64_t at = readAny(&type, pos);
    if (at < 0) return -1;
    if (type != kCacheIndexType) {
      pos = at + 1;
      continue;
    }
    uint8_t head[kCacheIndexHead];
    if (fseeko(stream_, at, SEEK_SET) != 0 || std::fread(head, 1, sizeof head, stream_) != sizeof head) return -1;
    const uint16_t key = GetU16(head + 20), n = GetU16(head + 22);
    uint8_t bytes[kTextRoomLimit];
    if (std::fread(bytes, 1, n, stream_) != n) return -1;
    if (count) *count = GetU32(head + 12);
    if (next) *next = GetU32(head + 16);
    if (host) *host = TakeText(bytes, n, key);
    return at;
  }
}

qorURLwrapper* qorURLwrapper::instance() {
  static qorURLwrapper wrapper;
  return &wrapper;
}

qorURLwrapper::~qorURLwrapper() { NETLOG(3, "~qorURLwrapper"); }

size_t qorURLwrapper::pack(std::string_view url, uint32_t kind, uint8_t* out) {
  std::lock_guard<std::mutex> lock(lock_);
  const size_t n = BuildUrlRecord(out, url, kind, key_);
  if (n) key_ = static_cast<uint16_t>((key_ + 1) % kUrlCacheKeys);
  return n;
}
