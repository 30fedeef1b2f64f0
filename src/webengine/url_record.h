#pragma once
// The records of the URL cache files ("datacache.cac", "hrefcache.cac") and of their raw logs
// ("datacache", "hrefcache"). Every record is little-endian and opens with two magic words and a
// type word:
//   URL    20 + n: type 0x0372E45C, job kind, u16 key index, u16 n, then the URL zero-padded
//                  to n bytes (its length rounded up to a multiple of 8, below 512), RC4
//                  enciphered under the key the index picks;
//   index  24 + n: type 0x52379046, u32 URL count, u32 offset of the end of the host's block
//                  (0 while it is written), u16 key index, u16 n, then the host likewise;
//   time   28:     type 0x346597BA, "<YYYYMMDDhhmmss>" in UTC without a NUL.
// A reader that meets bytes that are no valid record slides forward to the next opening that
// is; the end of the file ends the search.
//
// Threads: a qorURLfile belongs to its caller's thread. qorURLwrapper is process-wide; its key
// counter has its own lock.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

constexpr uint32_t kCacheMagic1 = 0x86378FCE;
constexpr uint32_t kCacheMagic2 = 0x103AB972;
constexpr uint32_t kCacheUrlType = 0x0372E45C;
constexpr uint32_t kCacheIndexType = 0x52379046;
constexpr uint32_t kCacheTimeType = 0x346597BA;
constexpr size_t kCacheUrlHead = 20;
constexpr size_t kCacheIndexHead = 24;
constexpr size_t kCacheTimeBytes = 28;
constexpr size_t kCacheTextMax = 504;  // the longest URL or host a record holds
constexpr size_t kCacheRecordMax = kCacheIndexHead + kCacheTextMax;

// The host key of a URL: the host between "://" and the next "/", without a leading "www." (any
// case), a port, or the last "." part when that "." stands more than 7 characters in. False
// when the URL has no "://" or no "/" after it. It is read from the URL's normal form
// (url_normal_form.h), so every spelling of one address has the key of the one the stores keep.
bool CacheHostOf(std::string_view url, std::string* key);
// The same for a URL that is in its normal form already.
bool CacheHostOfNormal(std::string_view normal, std::string* key);

// True for a text a record can hold: not empty, at most 504 bytes, no NUL.
bool IsRecordableText(std::string_view text);

// True for the four job kinds a URL record may carry.
bool IsCacheUrlKind(uint32_t kind);

// Builds a URL record of `url` under key index `key` into `out` (kCacheRecordMax bytes);
// its length, or 0 for an empty or too long URL or a kind that is not recorded.
size_t BuildUrlRecord(uint8_t* out, std::string_view url, uint32_t kind, uint16_t key);

// Reader and writer of the records on one stdio stream (opened binary by the caller).
class qorURLfile {
 public:
  explicit qorURLfile(FILE* stream = nullptr) : stream_(stream) {}
  void attach(FILE* stream) {
    stream_ = stream;
    pos_ = -1;
  }
  FILE* stream() const { return stream_; }

  // 0, or -1 (nothing written) for a bad URL or kind or a failed stream.
  int writeUrl(std::string_view url, uint32_t kind);
  // Writes an index record and remembers where its count and next-offset lie; 0 or -1.
  int writeIndex(std::string_view host, uint32_t count);
  // Writes `count` and the current end of the stream into the last index record, then returns
  // to the end; 0 or -1 (also when the end lies beyond what 32 bits can hold).
  int patchIndex(uint32_t count);
  int writeTime();

  // Reads the first valid URL record at or after `start` (-1: the current position). Returns
  // its offset and leaves the stream after it, or -1 at the end of the file.
  int64_t readUrl(std::string* text, uint32_t* kind, int64_t start = -1);
  int64_t readIndex(std::string* host, uint32_t* count, uint32_t* next, int64_t start = -1);
  // The offset and type of the first valid URL or index record at or after `start`, leaving the
  // stream after its head; -1 at the end.
  int64_t readAny(uint32_t* type, int64_t start);

  uint16_t nextKey() const { return key_; }

 private:
  int writeBytes(const void* bytes, size_t n);
  uint16_t takeKey();
  // Reading keeps track of the stream's position itself, so that records read one after another
  // cost no seek.
  bool seek(int64_t pos);
  bool read(void* bytes, size_t n);
  int64_t here();
  int64_t nextOpening(int64_t from);
  int64_t readHead(uint8_t* head, uint32_t* type, int64_t start);
  // The first record of type `want` at or after `start`: its head and its deciphered text.
  int64_t readText(uint32_t want, uint8_t* head, std::string* text, int64_t start);

  FILE* stream_;
  int64_t pos_ = -1;  // the stream's position as far as this reader knows, -1 when unknown
  uint16_t key_ = 0;
  int64_t patch_at_ = -1;
};

// The one URL-record builder of the raw logs, with its own key counter; created on first use
// and kept until the process ends.
class qorURLwrapper {
 public:
  static qorURLwrapper* instance();
  // Builds the record of `url` into `out` (kCacheRecordMax bytes) under the next key; its
  // length, or 0 when the URL or kind cannot be recorded (no key is used then).
  size_t pack(std::string_view url, uint32_t kind, uint8_t* out);
  ~qorURLwrapper();

 private:
  qorURLwrapper() = default;
  std::mutex lock_;
  uint16_t key_ = 0;
};
