/*
 * Serves URLs from local files for the emulated network: Setup_EmulatorNetwork clears the
 * process-wide table, then reads each Item of emulator.xml and loads its file whole into memory
 * under its Uri pattern. An emulatorclient looks up its entry on Connect, accepts a Request only
 * for that same URL, and streams the entry's bytes through Read, advancing its own position. Every
 * table access goes through the table's mutex, and match holds it across the parser call. Connect
 * must come before the other calls; until it finds an entry, the index stays -1 and every table
 * query gives its value for no entry.
 */
#include "webengine/emulator_network.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "dorovor/xmlparser.h"
#include "netenginer/net_log.h"
#include "netenginer/wide_text.h"
#include "webengine/page_parser_binding.h"
#include "webengine/utf16_file.h"

namespace {

constexpr char kEmulatorFile[] = "emulator.xml";
constexpr char kHeaders[] = "<Emulator Data IoCarrier>";
// What a headers query of the emulated network answers: a fixed 27, not the text's length;
// replays recorded against it expect that number.
constexpr uint32_t kHeadersAnswer = 27;
constexpr size_t kMostUriBytes = 256;
constexpr size_t kMostPathBytes = 260;
// The whole document is read; this only stops a runaway file.
constexpr int kMostDocumentUnits = 16 << 20;

// The buffer allows three bytes per UTF-16 unit plus one; a failed conversion gives "", and the
// result is then cut to most - 1 bytes on a character boundary (255 for a Uri, 259 for a Path).
std::string Narrow(const XmlSpan& span, size_t most) {
  std::string out(static_cast<size_t>(span.len) * 3 + 1, '\0');
  int n = WideToAnsi(span.p, span.len, out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  out.resize(Utf8CutLength(out.data(), out.size(), most - 1));
  return out;
}

// An empty file succeeds with no bytes; content_length then reports kEmulatorEmptyLength for it.
bool ReadFileBytes(const std::string& path, std::vector<unsigned char>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A missing Cert, Emulator or WebDirection element returns that lookup's nonzero code, which makes
// Setup_EmulatorNetwork false. The items are taken by index up to kEmulatorMostItems, and the
// first index with no Item ends the scan. An item that lacks Uri or Path is skipped, and an
// unreadable file is only logged. Each entry gets one pattern, its Uri.
int LoadItems(const XmlSpan& document) {
  XmlSpan cert, emulator, direction, item, inner;
  if (int rc = Xml_FindRootElement(document, u"Cert", nullptr, nullptr, 0, &cert, &inner)) return rc;
  if (int rc = Xml_FindElement(cert, u"Emulator", nullptr, nullptr, 0, &emulator, &inner, 1))
    return rc;
  if (int rc = Xml_FindElement(emulator, u"WebDirection", nullptr, nullptr, 0, &direction, &inner, 1))
    return rc;
  for (int n = 0; n < kEmulatorMostItems; ++n) {
    if (Xml_FindElement(direction, u"Item", nullptr, nullptr, n, &item, &inner, 1) != 0) break;
    XmlSpan uri, path;
    if (Xml_GetAttribute(item, u"Uri", &uri) != 0 || Xml_GetAttribute(item, u"Path", &path) != 0)
      continue;
    std::string file = Narrow(path, kMostPathBytes);
    if (!emulatorImpl::instance()->add({Narrow(uri, kMostUriBytes)}, file))
      NETLOG(1, "Setup_EmulatorNetwork: cannot read " << file);
  }
  return 0;
}

}  // namespace

emulatorImpl* emulatorImpl::instance() {
  // Created once on first call; the table is never deleted.
  static emulatorImpl* table = [] {
    NETLOG(3, "create emulatorImpl");
    return new emulatorImpl;  // job threads may still read it while the process exits
  }();
  return table;
}

bool emulatorImpl::add(std::vector<std::string> patterns, const std::string& file) {
  // The file is read before the lock is taken, so disk reads never hold up match or read.
  Entry entry{std::move(patterns), {}};
  if (!ReadFileBytes(file, &entry.bytes)) return false;
  std::lock_guard lock(lock_);
  entries_.push_back(std::move(entry));
  return true;
}

void emulatorImpl::clear() {
  std::lock_guard lock(lock_);
  entries_.clear();
}

size_t emulatorImpl::size() {
  std::lock_guard lock(lock_);
  return entries_.size();
}

// Entries are tried in file order and the first that matches wins, so an earlier Item takes
// precedence over a later one that overlaps it. Each entry's patterns sit between the fixed anchor
// and tail sets. The lock stays held across the parser call, which also keeps the c_str pointers
// valid.
int emulatorImpl::match(const std::string& url) {
  // Runs before the lock, so one client's delay does not stall the others.
  NetModeDelay();
  static const TessPattern kAnchor[] = {{"<=^>", 1}};
  static const TessPattern kTail[] = {{"<=~>>", 1}};
  std::lock_guard lock(lock_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    std::vector<TessPattern> patterns;
    for (const std::string& p : entries_[i].patterns) patterns.push_back({p.c_str(), 128});
    TessPatternSet set{{{patterns.data(), patterns.size()}, {kAnchor, 1}, {kTail, 1}}};
    if (Parser_MatchLocked(&set, url.c_str()) >= 0) return static_cast<int>(i);
  }
  return -1;
}

uint32_t emulatorImpl::content_length(int index) {
  std::lock_guard lock(lock_);
  if (!valid(index)) return 1024;
  size_t size = entries_[static_cast<size_t>(index)].bytes.size();
  if (size == 0) return kEmulatorEmptyLength;
  // A size above 4 GiB is clamped to UINT32_MAX.
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

uint32_t emulatorImpl::read(int index, void* buffer, uint32_t length, uint64_t position) {
  std::lock_guard lock(lock_);
  if (!valid(index) || buffer == nullptr) return 0;
  const std::vector<unsigned char>& bytes = entries_[static_cast<size_t>(index)].bytes;
  if (position >= bytes.size()) return 0;
  // For example, a 10-byte entry read at position 8 with length 4 copies 2 bytes.
  size_t n = std::min<size_t>(length, bytes.size() - position);
  std::memcpy(buffer, bytes.data() + position, n);
  return static_cast<uint32_t>(n);
}

uint32_t emulatorImpl::headers(int index, char* buffer, uint32_t capacity) {
  {
    std::lock_guard lock(lock_);
    if (!valid(index)) return 0;
  }
  // The capacity must hold the whole text with its NUL; otherwise nothing is written.
  if (buffer == nullptr || capacity < sizeof kHeaders) return 0;
  std::memcpy(buffer, kHeaders, sizeof kHeaders);
  return kHeadersAnswer;
}

bool Setup_EmulatorNetwork(const char* path) {
  // The table is cleared first, so a file that cannot be opened leaves it empty and every Connect
  // fails.
  emulatorImpl::instance()->clear();
  std::u16string text;
  if (path == nullptr || !ReadUtf16File(path, kMostDocumentUnits, &text)) {
    NETLOG(0, "### Setup_EmulatorNetwork: Fail to open emulator.xml ");
    return false;
  }
  return LoadItems(XmlSpan{text.data(), static_cast<int>(text.size())}) == 0;
}

void RegisterEmulatorNetwork() {
  RegisterTransport(
      NETMODE_EMULATOR, [] { return std::make_unique<emulatorclient>(); },
      [] { Setup_EmulatorNetwork(kEmulatorFile); });
}

// A null URL is treated as "". The position is reset here, so Close need not reset it.
bool emulatorclient::Connect(const char* url, const char*, const char*, const char*) {
  url_ = url ? url : "";
  position_ = 0;
  index_ = emulatorImpl::instance()->match(url_);
  return index_ >= 0;
}

bool emulatorclient::Request(const char* path, uint32_t, const char*) {
  // Only a path equal to the connected URL is accepted; the other arguments are ignored.
  return index_ >= 0 && path != nullptr && url_ == path;
}

uint32_t emulatorclient::RawHeaders(char* buffer, uint32_t capacity) {
  return emulatorImpl::instance()->headers(index_, buffer, capacity);
}

uint32_t emulatorclient::ContentLength() { return emulatorImpl::instance()->content_length(index_); }

uint32_t emulatorclient::Read(void* buffer, uint32_t capacity) {
  uint32_t n = emulatorImpl::instance()->read(index_, buffer, capacity, position_);
  // The position advances by what was copied, so repeated reads stream the file and return 0 at
  // its end.
  position_ += n;
  return n;
}

void emulatorclient::Close() {
  url_.clear();
  index_ = -1;
}
