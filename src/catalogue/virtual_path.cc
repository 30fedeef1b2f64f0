#include "catalogue/virtual_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalogue/archive_client.h"
#include "catalogue/catalogue_tree.h"
#include "catalogue/snap_db.h"

namespace catalogue {
namespace {

// A plain file only counts when it holds more than this many bytes.
constexpr size_t kMinPlainFileBytes = 16;

bool LoadPlainFile(const std::string& path, ByteBuffer& buffer, size_t& count) {
  // Non-blocking so that a FIFO cannot stall the caller; only regular files are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxPictureBytes) {
    ::close(fd);
    return false;
  }
  const size_t length = static_cast<size_t>(st.st_size);
  if (length > buffer.capacity) buffer.Replace(length + 1);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::read(fd, buffer.data.get() + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  count = done;
  // A file that shrank while being read is not the picture that was asked for.
  return done == length && done > kMinPlainFileBytes;
}

bool IsVaultPath(std::string_view path) {
  return path.find("[({+})].{") != std::string_view::npos ||
         path.find("($=-=$)") != std::string_view::npos;
}

const VFile* CatalogueOfSnap(const VNode* snap) {
  return (snap->kind == VNODE_SNAP || snap->kind == VNODE_BUSY) ? snap->file : nullptr;
}

// Builds a node's path text; false when there is none or it does not fit the node-path limit.
bool BuildNodePath(const VNode* node, bool with_index, std::string& out) {
  if (node->kind == VNODE_ENTRY) {
    out = node->text ? node->text : std::string(kNoFileText);
    return true;
  }
  const VNode* snap = VNode_SnapOf(const_cast<VNode*>(node));
  const VFile* catalogue = snap ? CatalogueOfSnap(snap) : nullptr;
  const char* path = catalogue ? VFile_NodePath(catalogue, node) : nullptr;
  if (!path) return false;
  out = path;
  if (with_index && IsArchivePath(catalogue->source)) {
    out += kArchiveIndexMark;
    out += std::to_string(VNode_ArchiveIndex(node, catalogue));
  }
  return true;
}

}  // namespace

bool IsSnapDbPath(std::string_view path) { return path.starts_with(kSnapDbPrefix); }
bool IsArchivePath(std::string_view path) { return path.starts_with(kArchivePrefix); }

std::string_view DirectContainerPath(std::string_view path) {
  if (!path.starts_with(kDirectPrefix) || path.size() < kSnapDbPrefix.size()) return {};
  // A folder name may hold '>': the container's own '>' ends the text, leads to a picture
  // inside it ('\') or to an archive index (">?<"), or begins that index itself. A text with
  // no such '>' ends its path at the first one.
  auto ends_container = [path](size_t at) {
    return at + 1 == path.size() || path[at + 1] == '\\' ||
           path.substr(at, kArchiveIndexMark.size()) == kArchiveIndexMark ||
           path.substr(at + 1, kArchiveIndexMark.size()) == kArchiveIndexMark;
  };
  const size_t first = path.find('>', kSnapDbPrefix.size());
  size_t end = first;
  while (end != std::string_view::npos && !ends_container(end)) end = path.find('>', end + 1);
  if (end == std::string_view::npos) end = first;
  if (end == std::string_view::npos || end - kSnapDbPrefix.size() > kMaxContainerPathChars) return {};
  return path.substr(kSnapDbPrefix.size(), end - kSnapDbPrefix.size());
}

bool LoadFileBytes(std::string_view path, ByteBuffer& buffer, size_t& count) {
  count = 0;
  if (path.find(kNoFileText) != std::string_view::npos) return false;
  if (IsSnapDbPath(path)) return ReadSnapDbItem(path, buffer, count);
  if (IsArchivePath(path)) return ReadArchiveItem(path, buffer, count);
  // Any other "<direct" text is a damaged virtual path, never a relative file name.
  if (path.starts_with(kDirectPrefix) || path.empty()) return false;
  return LoadPlainFile(std::string(path), buffer, count);
}

void ReleaseCachedSource(std::string_view path) {
  if (IsSnapDbPath(path)) {
    CloseCachedSnapDb(path);
  } else if (IsArchivePath(path)) {
    CloseCachedArchive(path);
  }
}

const std::string& StripDirectPrefix(std::string_view text) {
  thread_local std::string out;
  if (text.starts_with(kDirectPrefix) && text.size() > kSnapDbPrefix.size()) {
    out = text.substr(kSnapDbPrefix.size(), text.size() - kSnapDbPrefix.size() - 1);
  } else if (text.starts_with(kDirectPrefix)) {
    out.clear();
  } else {
    out = text;
  }
  return out;
}

const char* SourceDisplayText(const char* source) {
  if (!source || std::strcmp(source, kNoFileText.data()) == 0) return nullptr;
  if (std::string_view(source).starts_with(kDirectPrefix)) {
    return std::strlen(source) >= kSnapDbPrefix.size() ? source + kSnapDbPrefix.size() : "";
  }
  return source;
}

std::string ReadablePicturePath(std::string_view path) {
  const std::string_view container = DirectContainerPath(path);
  if (container.empty()) return std::string(path);
  std::string_view inside = path.substr(kSnapDbPrefix.size() + container.size());
  if (IsArchivePath(path))
    if (size_t mark = inside.rfind(kArchiveIndexMark); mark != std::string_view::npos) inside = inside.substr(0, mark);
  if (inside.starts_with('>')) inside.remove_prefix(1);
  std::string out(container);
  if (!inside.empty() && inside.front() != '\\') out.push_back('/');
  for (char c : inside) out.push_back(c == '\\' ? '/' : c);
  return out;
}

const char* SourceFolderPath(const char* source) {
  if (!source) return nullptr;
  std::string_view text(source);
  if (text == kNoFileText || IsVaultPath(text)) return nullptr;
  if (!text.starts_with(kDirectPrefix)) return source;
  thread_local std::string out;
  std::string_view inner = DirectContainerPath(text);
  if (inner.empty()) return nullptr;
  out = inner;
  return out.c_str();
}

const char* SnapNodePath(const VNode* node, bool with_index) {
  thread_local std::string out;
  if (!node || !BuildNodePath(node, with_index, out)) out = kNoFileText;
  return out.c_str();
}

char* SnapNodePathInto(const VNode* node, char* buffer, size_t size) {
  std::string text;
  if (!node || !BuildNodePath(node, true, text)) text = kNoFileText;
  if (!buffer || text.size() + 1 > size) return nullptr;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

}  // namespace catalogue
