#pragma once
// The catalogue file (".snap"): a header (source, state, owner fields), the root record and one
// record per folder and file in pre-order, each telling its depth. Integers are big-endian and
// names are enciphered with RC4 under the fixed catalogue key (this only obscures the names; it
// protects nothing).
//
// Threads: reading and writing run on the snap worker and on the user-interface thread. The
// running counts of a write, the progress state, the filter and the record key belong to the
// calling thread; the cancel flag is process-wide and atomic, set by the user-interface thread
// to stop the worker.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catalogue_tree.h"

constexpr uint16_t VFILE_MAGIC = 14208;
constexpr int VFILE_VERSION = 3;
constexpr int VFILE_DATA_OFFSET = 448;
// The deepest record a catalogue file holds (its depth byte stays below 256).
constexpr int VFILE_MAX_DEPTH = 255;
// The first 64 characters of this text are the format marker; the 64th minus 'a' is the version.
extern const char kVFileMarker[];

// A catalogue file being built in memory, with its running counts. Written to disk whole, through
// a temp file that is renamed into place.
struct VFileStream {
  std::vector<uint8_t> bytes;
  int32_t records = 0;
  int32_t folder_records = 0;
  int32_t line_width = 0;
  uint32_t password_form = 1;
};

// Writers. They throw ByteStreamError (the guard's escape) on a record they cannot write: a depth
// of 256 or more, a missing stream or name, a root path of more than 259 characters.
void VFile_WriteHeader(const VPassword& password, const char* root_path, VFileStream* stream,
                       uint8_t state, const char* user);
void VFile_WriteRecord(VFileStream* stream, const char* name, uint8_t kind, int64_t size,
                       uint32_t time, int depth);
void VFile_WriteCounts(VFileStream* stream);
// Writes a new header over the one `stream` begins with; its records and counts stay.
void VFile_ReplaceHeader(VFileStream* stream, const VPassword& password, const char* root_path, uint8_t state,
                         const char* user);
// Writes the stream to `path` through a temp file; false (the old file kept) on failure.
bool VFile_SaveStream(const VFileStream& stream, const std::string& path);

// Header rewrites of a catalogue file in place. 0, or -1 when nothing was written: a file older
// than version 3, a stream open, a file that could not be rewritten, or a value that does not
// fit its field.
int VFile_RewriteHeader(VFile* catalogue);
int VFile_SetRootName(VFile* catalogue, const char* name);
int VFile_SetState(VFile* catalogue, uint8_t state, const char* user, const char* password);
int VFile_SetSource(VFile* catalogue, const char* source);

// The 6-byte verifier stored in place of a password: PBKDF2-HMAC-SHA256 over the password with
// the user field as salt, cut to the field. An empty password stores zeros.
VPassword VFile_MakeVerifier(const char* user, const char* password);
// The field as it is written: a form-0 field becomes the verifier of the password it holds.
VPassword VFile_WrittenPassword(const VPassword& field, const char* user);
bool VFile_PasswordPasses(const VFile* catalogue, const char* password);

// Readers.
int VFile_ReadHeader(VFile* catalogue);
// Reads the header of the file at `path` into the catalogue (cleared first). 0 or -1; on a
// failure the catalogue is closed, except when `path` is its own path buffer (a re-read of a
// catalogue in the tree), which leaves catalogue and snap untouched.
int VFile_Open(VFile* catalogue, const char* path);
// Reads the header of a catalogue file held in memory (the catalogue gets no path). 0 or -1.
int VFile_OpenBytes(VFile* catalogue, const void* bytes, size_t size);
void VFile_ReadRecords(VFile* catalogue);
int VFile_Load(VFile* catalogue);
int VFile_OpenAndLoad(VFile* catalogue, const char* path);

// Progress, cancel and filter of the catalogue work of the calling thread.
using VFileFilter = int (*)(const char* name);
using VFileProgressFn = void (*)(void* owner, int percent, VNode* node);
void VFile_SetFilter(VFileFilter filter);
VFileFilter VFile_Filter();
void VFile_SetProgress(void* owner, int step, VFileProgressFn callback);
void VFile_SetCancel(bool flag);
bool VFile_Cancelled();
void VFile_ProgressBegin(int64_t total);
void VFile_ProgressTick(VNode* node, bool unknown_total);
void VFile_ProgressEnd();

// The record key of the file just written (valid until the next record of this thread); throws
// ByteStreamError for a key that does not fit its buffer.
const char* VFile_RecordKey();
void VFile_SetRecordKey(VNode* node, const std::string& key);

// RC4 under the catalogue key, schedule restarted: enciphers and deciphers n bytes in place.
void VFile_Cipher(uint8_t* bytes, size_t n);
