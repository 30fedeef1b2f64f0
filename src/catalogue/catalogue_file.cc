/*
 * Reads and writes the binary catalogue format: a header (magic, marker, counts, ciphered source
 * path, state, owner, password, version) followed by the snap record and then depth-tagged records
 * in pre-order. Writers build the file in a VFileStream through Extend windows, fill in the counts
 * last with VFile_WriteCounts, and hand the bytes to an atomic save. Readers go header first
 * (VFile_Open through ReadHeaderFrom), then records (VFile_Load), rebuilding the node tree from
 * each record's depth. Names and the source path pass through an RC4 stream restarted from one
 * shared key state for each field. Progress, the name filter and the record key belong to each
 * thread, while the cancel flag is one process-wide atomic that the record loops poll.
 */
#include "catalogue/catalogue_file.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "netenginer/byte_stream.h"
#include "netenginer/conversions.h"
#include "netenginer/rc4.h"
#include "netenginer/wide_text.h"
#include "platform/os/atomic_file.h"

// Headers carry the first kMarkerBytes bytes of this text; ReadHeader matches all but the last of
// them and reads that last byte, minus 'a', as the format version.
const char kVFileMarker[] = "thisqorspecialvfileformatonlyforthiswindowsexefcan'trunotherexeddir";

namespace {

constexpr size_t kMarkerBytes = 64;
// Current-version files give the source path and the root name fixed fields of these widths,
// padded with zeros; older versions store only the bytes their length fields name, up to
// kMaxOldRootPath and kMaxOldRootName.
constexpr size_t kRootPathField = 260;
constexpr size_t kRootNameField = 64;
constexpr uint32_t kMaxOldRootPath = 312;
constexpr uint32_t kMaxOldRootName = 128;
// PBKDF2 rounds of the password verifier: slow enough to make guessing the short passwords the
// format allows costly, fast enough for a header write.
constexpr int kVerifierRounds = 20000;

// The catalogue key, built from four constants at run time. It only obscures names in the file.
void CatalogueKey(uint8_t key[16]) {
  // Each constant gives four key bytes, most significant first.
  const uint32_t parts[4] = {0x7e3a91c5u, 0x2d48b60fu, 0xc1957e22u, 0x5af0346du};
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 4; ++b) key[i * 4 + b] = static_cast<uint8_t>(parts[i] >> (24 - 8 * b));
  }
}

void NibbleSwapBytes(uint8_t* p, size_t n) { NibbleSwap(p, static_cast<int>(n)); }

// The key schedule is restarted for every field, so it is built once and copied.
const uint8_t* InitialCipherState() {
  // Built on the first call; a function-local static is initialised once even when threads race to
  // it.
  static const auto state = [] {
    std::array<uint8_t, kRc4StateSize> s{};
    uint8_t key[16];
    CatalogueKey(key);
    RC4_Init(s.data(), sizeof key, key);
    return s;
  }();
  return state.data();
}

// Per-thread report state: `items` counts ticks since ProgressBegin, `since` counts ticks since
// the last callback, `step` is the current number of ticks per callback, and `last` is the percent
// last reported.
struct ProgressState {
  void* owner = nullptr;
  int step_setting = 0;
  VFileProgressFn callback = nullptr;
  bool active = false;
  int64_t total = 0;
  int64_t items = 0;
  int64_t since = 0;
  int64_t step = 0;
  int last = 0;
};

// Progress, filter and record key belong to the calling thread; the cancel flag is one for all
// threads and is read relaxed, as a plain stop request.
thread_local ProgressState t_progress;
thread_local VFileFilter t_filter = nullptr;
// One fixed buffer, so that every mark set during a write points at the same storage.
constexpr size_t kRecordKeyRoom = 4096;
thread_local char t_record_key[kRecordKeyRoom];
std::atomic<bool> g_cancel{false};

// A writable window of `n` bytes at the end of the stream's buffer.
ByteStream Extend(VFileStream* stream, size_t n) {
  // The window points into the vector's storage, so it must be filled before the next Extend or
  // any other resize moves that storage.
  ByteStream_Escape(stream);
  size_t at = stream->bytes.size();
  stream->bytes.resize(at + n);
  ByteStream s;
  ByteStream_Init(&s, stream->bytes.data() + at, n);
  return s;
}

void WriteCipheredField(ByteStream* s, const char* text, size_t len, size_t field) {
  uint8_t buffer[kRootPathField] = {};
  // The field is zero-filled past the text and only the text's bytes are ciphered, so the padding
  // stays zero in the file.
  std::memcpy(buffer, text, len);
  VFile_Cipher(buffer, len);
  ByteStream_WriteBytes(s, buffer, field);
}

// Cuts a text to at most `max` bytes without splitting a UTF-8 character.
size_t CutLength(const char* text, size_t max) {
  return Utf8CutLength(text, std::strlen(text), max);
}

// Reads exactly n bytes from the open file or throws the guard's escape.
void ReadExact(FILE* f, void* dest, size_t n) {
  // A read of zero bytes never fails.
  if (n && std::fread(dest, 1, n, f) != n) throw ByteStreamError();
}

ByteStream ReadChunk(FILE* f, uint8_t* buffer, size_t n) {
  ReadExact(f, buffer, n);
  ByteStream s;
  ByteStream_Init(&s, buffer, n);
  return s;
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Sized from fstat and then cut to what fread delivered, so a file that shrank meanwhile reads
// short; only a failed open, a non-regular file or a read error gives false.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  struct stat st;
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out->resize(static_cast<size_t>(st.st_size));
  size_t n = out->empty() ? 0 : std::fread(out->data(), 1, out->size(), f.get());
  out->resize(n);
  return !std::ferror(f.get());
}

// Kinds a record may carry: file and folder types map to kinds 5 and 4; kinds whose nodes hold
// a catalogue or a node pointer in place of their size (root, group, snap, busy snap, gallery
// entry, result view) cannot come from a record.
int KindOfRecordType(uint8_t type) {
  switch (type) {
    case VRECORD_FILE: return VNODE_FILE;
    case VRECORD_FOLDER: return VNODE_FOLDER;
    case VNODE_SNAP:
    case VNODE_BUSY:
    case VNODE_ENTRY:
    case VNODE_RESULT:
    case VRECORD_SNAP: return -1;
    default: return type;
  }
}

// A record name becomes a path component: it must be one non-empty name.
bool IsPlainName(const char* name, size_t len) {
  // Rejects empty names, names holding '/' or NUL, and "." and "..".
  if (len == 0 || std::memchr(name, '/', len) || std::memchr(name, '\0', len)) return false;
  return !(len == 1 && name[0] == '.') && !(len == 2 && name[0] == '.' && name[1] == '.');
}

void ClearChildren(VNode* root) {
  while (root->child) VNode_Delete(root->child);
}

// The counts come from the catalogue, not from the stream, which has counted only the snap record:
// the records kept behind this header keep their totals.
void BuildHeader(const VFile* c, VFileStream* stream) {
  VFile_WriteHeader(c->password, c->source.c_str(), stream, c->state, c->user);
  VFile_WriteRecord(stream, c->root && c->root->name ? c->root->name : "", VNODE_SNAP, 0,
                    c->root ? c->root->time : 0, 0);
  stream->records = c->records;
  stream->folder_records = c->folder_records;
  stream->line_width = c->line_width;
  VFile_WriteCounts(stream);
}

}  // namespace

// Each call starts from the same key state, so fields are ciphered independently, and a second
// call on the same bytes gives them back (RC4 XORs a keystream).
void VFile_Cipher(uint8_t* bytes, size_t n) {
  if (!bytes || !n) return;
  uint8_t state[kRc4StateSize];
  std::memcpy(state, InitialCipherState(), sizeof state);
  RC4_Crypt(state, static_cast<uint32_t>(n), bytes);
}

VPassword VFile_MakeVerifier(const char* user, const char* password) {
  VPassword v;
  // The verifier form is set even for an empty password, which leaves the bytes as a default
  // VPassword holds them.
  v.form = 1;
  if (!password || !*password) return v;
  // The salt is the owner name cut and zero-padded to VFILE_OWNER_CHARS bytes; the password is cut
  // to the same length, so longer passwords sharing that prefix give one verifier.
  uint8_t salt[VFILE_OWNER_CHARS] = {};
  if (user) std::memcpy(salt, user, std::min(std::strlen(user), VFILE_OWNER_CHARS));
  char pass[VFILE_OWNER_CHARS + 1] = {};
  std::memcpy(pass, password, std::min(std::strlen(password), VFILE_OWNER_CHARS));
  uint8_t digest[32];
  PKCS5_PBKDF2_HMAC(pass, static_cast<int>(std::strlen(pass)), salt, sizeof salt, kVerifierRounds,
                    EVP_sha256(), sizeof digest, digest);
  // Only the first sizeof v.bytes bytes of the 32-byte digest are kept.
  std::memcpy(v.bytes, digest, sizeof v.bytes);
  return v;
}

VPassword VFile_WrittenPassword(const VPassword& field, const char* user) {
  // Form 0 holds the plain password in its bytes; it is turned into a verifier so that a written
  // header always carries form 1.
  if (field.form == 1) return field;
  char pass[VFILE_OWNER_CHARS + 1] = {};
  std::memcpy(pass, field.bytes, VFILE_OWNER_CHARS);
  return VFile_MakeVerifier(user, pass);
}

bool VFile_PasswordPasses(const VFile* catalogue, const char* password) {
  if (!catalogue) return false;
  // Form 0: the given password, cut and zero-padded to VFILE_OWNER_CHARS, must equal the stored
  // bytes. Form 1: its verifier, salted with the stored owner, must match.
  if (catalogue->password.form == 0) {
    uint8_t given[VFILE_OWNER_CHARS] = {};
    if (password) std::memcpy(given, password, std::min(std::strlen(password), VFILE_OWNER_CHARS));
    return std::memcmp(given, catalogue->password.bytes, VFILE_OWNER_CHARS) == 0;
  }
  return VFile_MakeVerifier(catalogue->user, password) == catalogue->password;
}

void VFile_WriteHeader(const VPassword& password, const char* root_path, VFileStream* stream,
                       uint8_t state, const char* user) {
  ByteStream_Escape(stream);
  const char* path = root_path ? root_path : "";
  size_t len = std::strlen(path);
  // The path limit is checked before the stream is cleared, so an over-long path escapes with the
  // stream as it was.
  if (len > VFILE_PATH_CHARS) ByteStream_Escape(nullptr);
  stream->bytes.clear();  // keeps the capacity a caller reserved
  stream->records = stream->folder_records = stream->line_width = 0;
  stream->password_form = 1;
  // The window stops 80 bytes short of VFILE_DATA_OFFSET: the snap record that follows (16 fixed
  // bytes and a 64-byte name field) fills them, so data records begin at that offset.
  ByteStream s = Extend(stream, VFILE_DATA_OFFSET - 80);
  ByteStream_WriteU16(&s, VFILE_MAGIC);
  ByteStream_WriteBytes(&s, kVFileMarker, kMarkerBytes);
  // Placeholders for record count, folder count, password form and line width, in that order;
  // VFile_WriteCounts overwrites them once the records are written.
  for (int i = 0; i < 2; ++i) ByteStream_WriteU32(&s, 0);
  ByteStream_WriteU32(&s, 1);
  ByteStream_WriteU32(&s, 0);
  ByteStream_WriteU32(&s, static_cast<uint32_t>(len));
  WriteCipheredField(&s, path, len, kRootPathField);
  ByteStream_WriteU8(&s, state);
  uint8_t owner[VFILE_OWNER_CHARS] = {};
  if (user) std::memcpy(owner, user, std::min(std::strlen(user), VFILE_OWNER_CHARS));
  // Owner and password bytes are nibble-swapped here, and ReadHeader applies the same swap when
  // reading them.
  NibbleSwapBytes(owner, sizeof owner);
  ByteStream_WriteBytes(&s, owner, sizeof owner);
  VPassword written = VFile_WrittenPassword(password, user);
  NibbleSwapBytes(written.bytes, sizeof written.bytes);
  ByteStream_WriteBytes(&s, written.bytes, sizeof written.bytes);
  ByteStream_WriteU8(&s, VFILE_VERSION);
  // The extension length: ReadHeader skips this many bytes after it, here the four bytes of the
  // zero that follows.
  ByteStream_WriteU32(&s, 4);
  ByteStream_WriteU32(&s, 0);
}

void VFile_WriteRecord(VFileStream* stream, const char* name, uint8_t kind, int64_t size,
                       uint32_t time, int depth) {
  ByteStream_Escape(stream);
  ByteStream_Escape(name);
  // Depth is stored in one byte.
  if (depth < 0 || depth > VFILE_MAX_DEPTH) ByteStream_Escape(nullptr);
  bool snap = kind == VNODE_SNAP;
  // A snap's name is cut at a UTF-8 boundary to fit its fixed field; other names are written at
  // full length, which must fit the 16-bit length field.
  size_t len = snap ? CutLength(name, VFILE_ROOT_NAME_CHARS) : std::strlen(name);
  if (len > 0xFFFF) ByteStream_Escape(nullptr);
  size_t field = snap ? kRootNameField : len;
  // 16 fixed bytes: type 1, depth 1, size 8, time 4, name length 2.
  ByteStream s = Extend(stream, 16 + field);
  uint8_t type = snap ? VRECORD_SNAP : kind == VNODE_FOLDER ? VRECORD_FOLDER
                                     : kind == VNODE_FILE   ? VRECORD_FILE
                                                            : kind;
  ByteStream_WriteU8(&s, type);
  ByteStream_WriteU8(&s, static_cast<uint8_t>(depth));
  ByteStream_WriteU64(&s, static_cast<uint64_t>(size));
  ByteStream_WriteU32(&s, time);
  ByteStream_WriteU16(&s, static_cast<uint16_t>(len));
  // The name is ciphered in place after it is copied; the zero padding of a snap's field stays
  // clear.
  uint8_t* out = s.cur;
  ByteStream_WriteBytes(&s, name, len);
  VFile_Cipher(out, len);
  if (field > len) ByteStream_WriteBytes(&s, std::string(field - len, '\0').data(), field - len);
  stream->records += 1;
  // Every record that is not a file, the snap record included, counts as a folder record.
  if (kind != VNODE_FILE) stream->folder_records += 1;
  // Width of the widest line a listing needs: a 10-byte name at depth 3 asks for 10 + 15 = 25.
  stream->line_width = std::max(stream->line_width, static_cast<int32_t>(len) + 5 * depth);
}

void VFile_WriteCounts(VFileStream* stream) {
  ByteStream_Escape(stream);
  // 82 bytes: magic 2, marker 64 and the four 32-bit counts.
  if (stream->bytes.size() < 82) ByteStream_Escape(nullptr);
  ByteStream s;
  ByteStream_Init(&s, stream->bytes.data(), 82);
  ByteStream_WriteU16(&s, VFILE_MAGIC);
  ByteStream_WriteBytes(&s, kVFileMarker, kMarkerBytes);
  ByteStream_WriteU32(&s, static_cast<uint32_t>(stream->records));
  ByteStream_WriteU32(&s, static_cast<uint32_t>(stream->folder_records));
  ByteStream_WriteU32(&s, stream->password_form);
  ByteStream_WriteU32(&s, static_cast<uint32_t>(stream->line_width));
}

void VFile_ReplaceHeader(VFileStream* stream, const VPassword& password, const char* root_path, uint8_t state,
                         const char* user) {
  ByteStream_Escape(stream);
  VFileStream header;
  VFile_WriteHeader(password, root_path, &header, state, user);
  // The fresh header overwrites the front of the stream; the stream keeps its records and its
  // counts, which VFile_WriteCounts then writes back.
  if (stream->bytes.size() < header.bytes.size()) ByteStream_Escape(nullptr);
  std::copy(header.bytes.begin(), header.bytes.end(), stream->bytes.begin());
  stream->password_form = header.password_form;
  VFile_WriteCounts(stream);
}

bool VFile_SaveStream(const VFileStream& stream, const std::string& path) {
  std::string_view bytes(reinterpret_cast<const char*>(stream.bytes.data()), stream.bytes.size());
  return tess::WriteFileAtomic(path, bytes, tess::kPrivateFileMode);  // holds a verifier
}

int VFile_RewriteHeader(VFile* catalogue) {
  // Only a current-version file can take a header in place; callers that change a header and
  // a source together must learn that nothing was written.
  if (!catalogue || catalogue->file || catalogue->version != VFILE_VERSION || catalogue->path.empty()) return -1;
  std::vector<uint8_t> old;
  if (!ReadWholeFile(catalogue->path, &old)) return -1;
  // Everything from the old data offset on (the records) is kept; an offset below the current
  // header's size or past the file's end refuses the rewrite.
  size_t keep_from = static_cast<size_t>(std::max(catalogue->data_offset, 0));
  if (keep_from < VFILE_DATA_OFFSET || keep_from > old.size()) return -1;
  VFileStream stream;
  try {
    BuildHeader(catalogue, &stream);
  } catch (const ByteStreamError&) {
    return -1;
  }
  // The new file is the new header and snap record followed by the old records.
  stream.bytes.insert(stream.bytes.end(), old.begin() + static_cast<ptrdiff_t>(keep_from), old.end());
  if (!VFile_SaveStream(stream, catalogue->path)) return -1;
  // The file now holds a verifier and a header that ends at VFILE_DATA_OFFSET, and memory follows
  // it.
  catalogue->password = VFile_WrittenPassword(catalogue->password, catalogue->user);
  catalogue->data_offset = VFILE_DATA_OFFSET;
  return 0;
}

int VFile_SetRootName(VFile* catalogue, const char* name) {
  if (!catalogue || !catalogue->root || !name) return -1;
  // Cut the way VFile_WriteRecord cuts a snap name; the node takes the name before the file is
  // rewritten.
  std::string cut(name, CutLength(name, VFILE_ROOT_NAME_CHARS));
  if (!VNode_SetName(catalogue->root, cut.c_str())) return -1;
  return VFile_RewriteHeader(catalogue);
}

int VFile_SetState(VFile* catalogue, uint8_t state, const char* user, const char* password) {
  // Owner and password are both cleared; only when both are given does the owner, cut to
  // VFILE_OWNER_CHARS, salt a new verifier.
  if (!catalogue || state > SNAP_ENCRYPTED) return -1;
  catalogue->state = state;
  std::memset(catalogue->user, 0, sizeof catalogue->user);
  catalogue->password = VPassword{};
  if (user && password) {
    std::memcpy(catalogue->user, user, std::min(std::strlen(user), VFILE_OWNER_CHARS));
    catalogue->password = VFile_MakeVerifier(catalogue->user, password);
  }
  return VFile_RewriteHeader(catalogue);
}

int VFile_SetSource(VFile* catalogue, const char* source) {
  // The same length limit as VFile_WriteHeader, so the rewrite never escapes on the path's length.
  if (!catalogue || !source || std::strlen(source) > VFILE_PATH_CHARS) return -1;
  std::string old = std::move(catalogue->source);
  catalogue->source = source;
  if (VFile_RewriteHeader(catalogue) == 0) return 0;
  catalogue->source = std::move(old);  // memory and file keep saying the same
  return -1;
}

int VFile_ReadHeader(VFile* catalogue) {
  if (!catalogue || !catalogue->file) return -1;
  FILE* f = static_cast<FILE*>(catalogue->file);
  uint8_t buf[kMaxOldRootPath + kRootPathField];
  // 86 bytes: magic, marker, the four counts and the path length.
  ByteStream s = ReadChunk(f, buf, 86);
  if (ByteStream_ReadU16(&s) != VFILE_MAGIC) return -1;
  const uint8_t* marker = s.cur;
  s.cur += kMarkerBytes;
  if (std::memcmp(marker, kVFileMarker, kMarkerBytes - 1) != 0) return -1;
  int version = marker[kMarkerBytes - 1] - 'a';
  if (version < 0 || version > VFILE_VERSION) return -1;
  int32_t records = static_cast<int32_t>(ByteStream_ReadU32(&s));
  int32_t folders = static_cast<int32_t>(ByteStream_ReadU32(&s));
  uint32_t form = ByteStream_ReadU32(&s);
  int32_t width = static_cast<int32_t>(ByteStream_ReadU32(&s));
  uint32_t path_len = ByteStream_ReadU32(&s);
  // A current file gives the path a fixed 260-byte field; an older one stores only path_len bytes,
  // up to kMaxOldRootPath.
  uint32_t path_max = version == VFILE_VERSION ? VFILE_PATH_CHARS : kMaxOldRootPath;
  if (path_len > path_max || records < 0 || folders < 0 || width < 0 || form > 1) return -1;

  ReadExact(f, buf, version == VFILE_VERSION ? kRootPathField : path_len);
  // Only path_len bytes are deciphered; a NUL inside them rejects the file.
  VFile_Cipher(buf, path_len);
  std::string source(reinterpret_cast<char*>(buf), path_len);
  if (source.find('\0') != std::string::npos) return -1;

  // State, owner and password bytes.
  s = ReadChunk(f, buf, 13);
  uint8_t state = ByteStream_ReadU8(&s);
  if (state > SNAP_ENCRYPTED) return -1;
  char user[7] = {};
  ByteStream_ReadBytes(&s, user, VFILE_OWNER_CHARS);
  NibbleSwapBytes(reinterpret_cast<uint8_t*>(user), VFILE_OWNER_CHARS);
  VPassword password;
  password.form = form;
  ByteStream_ReadBytes(&s, password.bytes, sizeof password.bytes);
  NibbleSwapBytes(password.bytes, sizeof password.bytes);

  s = ReadChunk(f, buf, 5);
  // The version byte after the password must repeat the marker's; -3 tells this case apart, though
  // ReadHeaderFrom reports any failure as -1.
  if (ByteStream_ReadU8(&s) != version) return -3;
  uint32_t ext = ByteStream_ReadU32(&s);
  if (ext && std::fseek(f, static_cast<long>(ext), SEEK_CUR) != 0) return -1;

  // The first record must be the snap record; its depth and size are not used.
  s = ReadChunk(f, buf, 16);
  if (ByteStream_ReadU8(&s) != VRECORD_SNAP) return -1;
  ByteStream_ReadU8(&s);
  ByteStream_ReadU64(&s);
  uint32_t time = ByteStream_ReadU32(&s);
  uint16_t name_len = ByteStream_ReadU16(&s);
  uint32_t name_max = version == VFILE_VERSION ? VFILE_ROOT_NAME_CHARS : kMaxOldRootName;
  if (name_len > name_max) return -1;
  ReadExact(f, buf, version == VFILE_VERSION ? kRootNameField : name_len);
  VFile_Cipher(buf, name_len);
  std::string name(reinterpret_cast<char*>(buf), name_len);
  if (name.find('\0') != std::string::npos) return -1;
  // The data offset is where the snap record's name field ends, so it differs between versions.
  long offset = std::ftell(f);
  if (offset < 0) return -1;

  // The catalogue is changed only after every check above has passed.
  if (!catalogue->root) {
    catalogue->root = VNode_New(name.c_str(), VNODE_SNAP);
    if (!catalogue->root) return -1;
  } else if (!VNode_SetName(catalogue->root, name.c_str())) {
    return -1;
  }
  catalogue->root->file = catalogue;
  catalogue->root->time = time;
  catalogue->records = records;
  catalogue->folder_records = folders;
  catalogue->line_width = width;
  catalogue->source = std::move(source);
  catalogue->state = state;
  std::memcpy(catalogue->user, user, sizeof catalogue->user);
  catalogue->password = password;
  catalogue->version = static_cast<uint8_t>(version);
  catalogue->data_offset = static_cast<int32_t>(offset);
  return 0;
}

namespace {

// The header read from `f`, which the catalogue holds only meanwhile. 0 or -1.
int ReadHeaderFrom(VFile* catalogue, FILE* f) {
  // The handle is lent only for this call; clearing it afterwards also lets VFile_RewriteHeader,
  // which refuses while a handle is set, run later.
  catalogue->file = f;
  int rc;
  try {
    rc = VFile_ReadHeader(catalogue);
  } catch (const ByteStreamError&) {
    rc = -1;
  }
  catalogue->file = nullptr;
  return rc == 0 ? 0 : -1;
}

}  // namespace

int VFile_Open(VFile* catalogue, const char* path) {
  if (!catalogue || !path) return -1;
  // Copied first: `path` may be the catalogue's own path string, which the final assignment
  // replaces.
  std::string target = path;
  // Re-reading a catalogue's own file (the jobs do it while its snap hangs in the tree): a
  // failure must leave the snap and its catalogue as they were, never free them.
  bool reopen = path == catalogue->path.c_str();
  // A reopen is recognised only when the caller passes the very pointer of catalogue->path; an
  // equal string at another address counts as a new open and resets the catalogue.
  if (!reopen) VFile_Init(catalogue);
  // Read-only: opening a catalogue for its header never needs to write it.
  FilePtr f(std::fopen(target.c_str(), "rb"));
  if (!f) {
    if (!reopen) VFile_Close(catalogue);
    return -1;
  }
  if (ReadHeaderFrom(catalogue, f.get()) != 0) {
    if (!reopen) VFile_Close(catalogue);
    return -1;
  }
  // The path is recorded only after the header has been read.
  catalogue->path = std::move(target);
  return 0;
}

int VFile_OpenBytes(VFile* catalogue, const void* bytes, size_t size) {
  if (!catalogue || !bytes || size == 0) return -1;
  VFile_Init(catalogue);
  // The bytes are read in place and only read ("rb"); the cast just fits fmemopen's parameter. No
  // path is set here.
  FilePtr f(fmemopen(const_cast<void*>(bytes), size, "rb"));
  if (!f) return -1;
  if (ReadHeaderFrom(catalogue, f.get()) == 0) return 0;
  VFile_Close(catalogue);
  return -1;
}

void VFile_ReadRecords(VFile* catalogue) {
  ByteStream_Escape(catalogue);
  ByteStream_Escape(catalogue->root);
  std::vector<uint8_t> data;
  if (!ReadWholeFile(catalogue->path, &data)) throw ByteStreamError();
  // Records start at the offset VFile_ReadHeader noted; an offset past the file's end rejects the
  // file.
  if (catalogue->data_offset < 0 || static_cast<size_t>(catalogue->data_offset) > data.size()) {
    throw ByteStreamError();
  }
  ByteStream s;
  ByteStream_Init(&s, data.data() + catalogue->data_offset, data.size() - catalogue->data_offset);
  VNode* current = catalogue->root;
  int depth_now = 0;
  // Room for the largest 16-bit name length plus its NUL.
  char name[0x10000];
  // The record count includes the snap record, which the header read already consumed, so reading
  // starts at 1.
  for (int32_t i = 1; i < catalogue->records; ++i) {
    if (VFile_Cancelled()) {
      // A cancel keeps the records read so far and marks the tree partial; VFile_Write refuses to
      // write a partial tree over its own file.
      catalogue->flags |= VFILE_PARTIAL;
      break;
    }
    int kind = KindOfRecordType(ByteStream_ReadU8(&s));
    int depth = ByteStream_ReadU8(&s);
    int64_t size = static_cast<int64_t>(ByteStream_ReadU64(&s));
    uint32_t time = ByteStream_ReadU32(&s);
    uint16_t len = ByteStream_ReadU16(&s);
    ByteStream_ReadBytes(&s, name, len);
    VFile_Cipher(reinterpret_cast<uint8_t*>(name), len);
    name[len] = '\0';
    // Depth must be at least 1 (the snap is 0) and at most one deeper than the previous record,
    // which keeps the pre-order shape.
    if (kind < 0 || !IsPlainName(name, len) || depth < 1 || depth > depth_now + 1) {
      throw ByteStreamError();
    }
    VNode* node = VNode_New(name, static_cast<uint8_t>(kind));
    ByteStream_Escape(node);
    node->size = size;
    node->time = time;
    if (kind == VNODE_FILE) {
      // A file's text points at its extension inside its own name, after the last dot; null when
      // there is none.
      char* dot = std::strrchr(node->name, '.');
      node->text = dot ? dot + 1 : nullptr;
    }
    // One deeper makes a child of the previous record; otherwise the record is a sibling of the
    // ancestor at its own depth: previous record at depth 3, this one at depth 1, two steps up,
    // then appended after that node.
    if (depth == depth_now + 1) {
      VNode_AppendChild(current, node);
    } else {
      VNode* sibling = VNode_Ancestor(current, depth_now - depth);
      VNode_AppendSibling(sibling, node);
    }
    current = node;
    depth_now = depth;
    VFile_ProgressTick(node, false);
  }
}

int VFile_Load(VFile* catalogue) {
  if (!catalogue || !catalogue->root) return -1;
  VNode* root = catalogue->root;
  // The tree is rebuilt from scratch, so a reload replaces whatever it held.
  ClearChildren(root);
  // Freshly read names hold their archive index inside the name, not behind it.
  catalogue->flags &= ~(VFILE_PARTIAL | VFILE_INDEXED);
  // A valid file holds at least the snap record; a count of 0 fails the load.
  bool ok = catalogue->records > 0;
  if (ok) {
    VFile_ProgressBegin(catalogue->records);
    try {
      VFile_ReadRecords(catalogue);
    } catch (const ByteStreamError&) {
      ok = false;
    }
    VFile_ProgressEnd();
  }
  // A bad record drops the whole tree and its counts rather than leave half of it; a cancel is not
  // a failure and keeps its partial tree.
  if (!ok) {
    ClearChildren(root);
    catalogue->records = catalogue->folder_records = catalogue->line_width = 0;
    catalogue->flags &= ~VFILE_PARTIAL;
    return -1;
  }
  catalogue->loaded = 1;
  return 0;
}

int VFile_OpenAndLoad(VFile* catalogue, const char* path) {
  if (VFile_Open(catalogue, path) != 0) return -1;
  return VFile_Load(catalogue);
}

// The filter is per thread; VFile_AddArchiveItem consults it for each file item.
void VFile_SetFilter(VFileFilter filter) { t_filter = filter; }
VFileFilter VFile_Filter() { return t_filter; }

// A step of 0 or less lets VFile_ProgressBegin choose one from the total.
void VFile_SetProgress(void* owner, int step, VFileProgressFn callback) {
  t_progress.owner = owner;
  t_progress.step_setting = step;
  t_progress.callback = callback;
}

void VFile_SetCancel(bool flag) { g_cancel.store(flag, std::memory_order_relaxed); }
bool VFile_Cancelled() { return g_cancel.load(std::memory_order_relaxed); }

void VFile_ProgressBegin(int64_t total) {
  // With no callback or a zero total the report stays inactive, and ticks and the end call do
  // nothing.
  ProgressState& p = t_progress;
  // The cancel flag is left alone: it belongs to whoever stops the worker, and a job that
  // starts a report after the stop must still see it.
  if (total == 0 || !p.callback) return;
  p.items = p.since = 0;
  p.last = 0;
  p.total = total;
  p.active = true;
  p.step = p.step_setting;
  // Default step: 10 for an unknown (negative) total, 1 below 100 items, else one hundredth of the
  // total: 5000 items give a callback every 50, about 1% each.
  if (p.step <= 0) p.step = total < 0 ? 10 : total < 100 ? 1 : total / 100;
  p.callback(p.owner, 0, nullptr);
}

void VFile_ProgressTick(VNode* node, bool unknown_total) {
  ProgressState& p = t_progress;
  if (!p.active) return;
  ++p.items;
  if (++p.since < p.step) return;
  int percent;
  // Known total: 250 of 1000 items show 25%, capped at 100.
  if (!unknown_total && p.total > 0) {  // known total
    percent = static_cast<int>(std::min<int64_t>(p.items * 100 / p.total, 100));
  } else {
    // Unknown total: the percent creeps up by one per callback, never past 99, while the step
    // grows so callbacks thin out: up by 5 until it passes 50 (then back to 25) while at most 24%
    // has been shown, then doubled, and halved back under a cap that rises from 1000 to 125000 as
    // the percent climbs.
    int last = p.last;
    if (last > 24) {
      int64_t cap = last < 50 ? 1000 : last < 75 ? 5000 : last < 95 ? 25000 : 125000;
      p.step *= 2;
      if (p.step > cap) p.step = cap / 2;
    } else {
      p.step += 5;
      if (p.step > 50) p.step = 25;
    }
    percent = std::min(last + 1, 99);
  }
  p.since = 0;
  p.last = percent;
  p.callback(p.owner, percent, node);
}

// Sends 100 once and deactivates, so a second call does nothing.
void VFile_ProgressEnd() {
  ProgressState& p = t_progress;
  if (!p.active) return;
  p.callback(p.owner, 100, nullptr);
  p.active = false;
}

const char* VFile_RecordKey() { return t_record_key; }

void VFile_SetRecordKey(VNode* node, const std::string& key) {
  // The key and its NUL must fit the fixed buffer.
  if (key.size() >= kRecordKeyRoom) ByteStream_Escape(nullptr);
  std::memcpy(t_record_key, key.c_str(), key.size() + 1);
  // Every node marked gets the same buffer address, which ClearRecordKeys compares against; the
  // buffer holds only the latest key.
  if (node) node->mark = reinterpret_cast<uintptr_t>(t_record_key);
}
