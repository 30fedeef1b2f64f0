/*
 * Keeps one shared state behind a single mutex: the save folder, the count of names made since it
 * was set, and the next job serial. SetSaveFolder replaces the folder and zeroes the count.
 * MakeSaveName reads the folder and raises the count, and SaveNameCount reports it. NextJobSerial
 * also seeds the calling thread's generator, which MakeSaveName draws from when called on that
 * thread. A name is the time, SaveNameHash of the source and a random draw, each zero-padded by
 * PutZeroPadded, followed by a suffix from the caller or from SavePathSuffix.
 */
#include "store/save_name.h"

#include <mutex>

#include "netenginer/thread_rand.h"
#include "netenginer/zt/clock.h"

namespace {

struct SaveNameState {
  std::mutex lock;
  std::string folder;  // empty until the download writer sets one
  uint32_t names_made = 0;
  int32_t next_serial = 62;
};

SaveNameState& State() {
  // Function-local static initialization runs once, even when several threads make the first call
  // together; the object is never deleted, so no destructor runs at exit.
  static SaveNameState* state = new SaveNameState;  // used by pool threads until exit
  return *state;
}

uint32_t NowSeconds() { return static_cast<uint32_t>(zt::GetClock().WallSeconds()); }

// The decimal digits of `value`, with zeros in front up to `width` characters, at `out`;
// returns where they end.
char* PutZeroPadded(char* out, uint32_t value, size_t width) {
  // Ten places hold any uint32_t, since its largest value has ten digits. The do-while writes one
  // digit even for 0. Example: value 42 with width 8 gives "00000042"; a value longer than the
  // width is written whole, without padding.
  char digits[10];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (; width > n; --width) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

int32_t NextJobSerial() {
  SaveNameState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  ThreadRand_Seed(NowSeconds());
  return s.next_serial++;
}

// Each byte is read as a signed char, so bytes above 0x7F add a negative amount. Every remainder
// has a magnitude below 0x3FFFFFB (67108859), so the result has at most eight digits, the width
// MakeSaveName pads it to. An empty source gives 0.
int32_t SaveNameHash(const char* source) {
  // h * 127 + c wraps in 32 bits; the remainder keeps the sign of the dividend.
  int32_t h = 0;
  for (const char* p = source; *p; ++p) {
    uint32_t wrapped = static_cast<uint32_t>(h) * 127u +
                       static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    h = static_cast<int32_t>(wrapped) % 0x3FFFFFB;
  }
  return h < 0 ? -h : h;
}

std::string SavePathSuffix(std::string_view source) {
  if (size_t scheme = source.find("://"); scheme != std::string_view::npos) {
    size_t path = scheme + 3;
    while (path < source.size() && source[path] != '/' && source[path] != '?' &&
           source[path] != '#')
      ++path;
    source.remove_prefix(path);
  }
  size_t end = 0;
  while (end < source.size() && source[end] != '?' && source[end] != '#') ++end;
  source = source.substr(0, end);
  for (size_t i = source.size(); i > 0; --i) {
    if (source[i - 1] == '/' || source[i - 1] == '\\') {
      source.remove_prefix(i);
      break;
    }
  }
  size_t dot = source.rfind('.');
  // The length counted from the dot includes the dot itself, so ".gz" counts as 3 against the
  // limit of 16.
  if (dot == std::string_view::npos || dot + 1 == source.size() ||
      source.size() - dot > kSaveSuffixLongest)
    return {};
  return std::string(source.substr(dot));
}

const char* MakeSaveName(const char* source, std::string& name, std::string& folder,
                         std::string_view suffix) {
  // The arguments are checked and the suffix is found before the lock is taken; only the shared
  // folder and count need the lock.
  if (!source || suffix.size() > kSaveSuffixLongest) return nullptr;
  std::string ext = suffix.empty() ? SavePathSuffix(source) : std::string(suffix);
  if (ext.empty()) return nullptr;
  SaveNameState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.folder.empty()) return nullptr;
  folder = s.folder;
  // Time, hash and draw are never negative.
  const uint32_t t = NowSeconds();
  const auto r = static_cast<uint32_t>(ThreadRand_Next());
  // The head is 10 + 1 + 8 + 1 + 10 = 30 bytes, inside the 32 reserved here. Adding a suffix of at
  // most 16 bytes keeps the name within kSaveNameLongest.
  char head[32];
  char* end = PutZeroPadded(head, t, 10);
  *end++ = '_';
  end = PutZeroPadded(end, static_cast<uint32_t>(SaveNameHash(source)), 8);
  *end++ = '_';
  end = PutZeroPadded(end, r, 10);
  name.assign(head, end);
  name += ext;
  s.names_made++;
  // The pointer is into the caller's string and stays valid only until that string changes.
  return name.c_str();
}

uint32_t SaveNameCount() {
  SaveNameState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.names_made;
}

void SetSaveFolder(const std::string& folder) {
  SaveNameState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.folder = folder;
  s.names_made = 0;
}
