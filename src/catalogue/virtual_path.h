#pragma once
// Virtual picture paths: one text names a plain file, a picture inside a snap database
// ("<direct@:=" + database + ">" + "\path\below\root") or an item of an archive
// ("<direct&:=" + archive + ">" + "\path\below\root" + ">?<" + index); any text holding "<[*]>"
// names no file. LoadFileBytes reads the bytes behind any of them.
//
// Threads: every function may be called from any thread. The container caches lock themselves;
// texts returned by reference to thread storage stay valid until the same thread calls the
// same function again.
#include <cstddef>
#include <string>
#include <string_view>

#include "netenginer/byte_buffer.h"

struct VNode;

namespace catalogue {

inline constexpr std::string_view kSnapDbPrefix = "<direct@:=";
inline constexpr std::string_view kArchivePrefix = "<direct&:=";
inline constexpr std::string_view kDirectPrefix = "<direct";
inline constexpr std::string_view kNoFileText = "<[*]>";
inline constexpr std::string_view kArchiveIndexMark = ">?<";

// Largest picture any reader loads: bigger items are refused, never cut short.
inline constexpr size_t kMaxPictureBytes = 0x10000000;  // 256 MiB
// Container readers hand the container library at least this much room.
inline constexpr size_t kMinContainerBuffer = 1024;

// Reads the whole file or item named by `path` into `buffer` (growing it as needed) and sets
// `count` to the number of bytes read. False for the no-file text, a missing or unreadable file,
// a folder, a plain file of 16 bytes or less (count still set), anything larger than
// kMaxPictureBytes and any read that would come back short.
bool LoadFileBytes(std::string_view path, ByteBuffer& buffer, size_t& count);

// Closes the cached reader of the database or archive that `path` names (a source or a
// picture path); does nothing for a plain path. Call before moving, deleting or re-creating it.
void ReleaseCachedSource(std::string_view path);

// The container path inside a "<direct" source text: the prefix and the closing '>' dropped.
// A text of any other form comes back as it is.
const std::string& StripDirectPrefix(std::string_view text);

// What the views show for a source: a "<direct" text without its prefix, null for the no-file
// text, anything else as it is (pointers into `source`).
const char* SourceDisplayText(const char* source);

// A picture's path as a user reads it: for a picture inside a database or an archive, the
// container's path, then the picture's path inside it with '/' between its parts and without
// the archive index ("/p/real.7z/icons/x.png"); any other text as it is.
std::string ReadablePicturePath(std::string_view path);

// The real path of a source: null for the no-file text and for paths inside the vault; for a
// "<direct" text the container path (DirectContainerPath); any other text unchanged.
const char* SourceFolderPath(const char* source);

// The database or archive path a "<direct" text names: up to the first '>' that ends the text
// or is followed by '\' or by the rest of ">?<" (a '>' of a folder name is part of the path),
// else up to its first '>'. Empty when there is no '>' or the path passes 259 characters.
std::string_view DirectContainerPath(std::string_view path);

// The virtual path of a node below a snap (the vault source while the snap is locked); a
// gallery entry gives its cover text; "<[*]>" for a node without a snap or whose path does not
// fit. With `with_index`, an item of an archive snap gets ">?<" and its index appended.
const char* SnapNodePath(const VNode* node, bool with_index);
// The same into `buffer` of `size` bytes, the archive index always appended; null when the
// text does not fit.
char* SnapNodePathInto(const VNode* node, char* buffer, size_t size);

bool IsSnapDbPath(std::string_view path);
bool IsArchivePath(std::string_view path);

}  // namespace catalogue
