/*
 * Lists the regular files or the sub-folders of a folder, optionally with all folders below it,
 * and copies a folder tree. ReadFolder takes one folder's entries sorted by name, and WalkFiles
 * and WalkFolders recurse through them. Links to folders are listed but never descended, so a link
 * loop cannot recurse forever. The public functions return 0, or -1 for the copy, on a null or
 * empty argument.
 */
#include "platform/os/folder_listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  bool is_folder;  // a folder or a link to one
  bool is_link;
  bool is_file;    // a regular file or a link to one
};

// An unreadable folder, or an error part way, ends the listing quietly with what was read so far.
// Sorting by byte order makes the output order the same on every run.
std::vector<Entry> ReadFolder(const std::string& folder) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    fs::file_status st = it->status(e);  // follows links; a dangling link is neither kind
    bool link = it->is_symlink(e);
    entries.push_back({it->path().filename().string(), fs::is_directory(st), link,
                       fs::is_regular_file(st)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Same form as PathJoin, without touching the caller's PathJoin results.
std::string Join(const std::string& folder, const std::string& name) {
  std::string path = folder;
  // `folder` is never empty here, because the public entry points reject an empty one before any
  // walk begins.
  if (path.back() != '/') path.push_back('/');
  return path + name;
}

// True when `inner` is `outer` or lies below it.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  // weakly_canonical resolves links and "..", so paths compare by the folder they reach. A
  // trailing slash leaves an empty last element, which is dropped so that "/x/" matches "/x".
  fs::path a = fs::weakly_canonical(inner, ec), b = fs::weakly_canonical(outer, ec);
  if (a.filename().empty()) a = a.parent_path();
  if (b.filename().empty()) b = b.parent_path();
  // Elements compare whole: outer "/a/b" contains "/a/b/c" but not "/a/bc".
  auto mismatch = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return mismatch.first == b.end();
}

int WalkFiles(const std::string& folder, std::vector<std::string>* out, NameFilter filter,
              bool names_only, bool recursive) {
  int added = 0;
  for (const Entry& e : ReadFolder(folder)) {
    if (e.is_folder) {
      if (recursive && !e.is_link)
        added += WalkFiles(Join(folder, e.name), out, filter, names_only, recursive);
    } else if (e.is_file && (!filter || filter(e.name.c_str()))) {
      out->push_back(names_only ? e.name : Join(folder, e.name));
      ++added;
    }
  }
  return added;
}

int WalkFolders(const std::string& folder, std::vector<std::string>* out, bool names_only,
                bool recursive) {
  int added = 0;
  for (const Entry& e : ReadFolder(folder)) {
    if (!e.is_folder) continue;
    std::string path = Join(folder, e.name);
    out->push_back(names_only ? e.name : path);
    ++added;
    if (recursive && !e.is_link) added += WalkFolders(path, out, names_only, recursive);
  }
  return added;
}

}  // namespace

int ListFolderEntries(const char* folder, std::vector<std::string>* out, NameFilter filter,
                      bool names_only, bool recursive) {
  if (!folder || !*folder || !out) return 0;
  return WalkFiles(folder, out, filter, names_only, recursive);
}

int ListSubFolders(const char* folder, std::vector<std::string>* out, bool names_only,
                   bool recursive) {
  if (!folder || !*folder || !out) return 0;
  return WalkFolders(folder, out, names_only, recursive);
}

int CopyFolderTree(const char* source, const char* target) {
  if (!source || !target || !*source || !*target) return -1;
  std::error_code ec;
  fs::path from(source);
  // symlink_status does not follow links, so a link to a folder is refused as the source.
  if (!fs::is_directory(fs::symlink_status(from, ec))) return -1;
  fs::path to(target);
  if (fs::is_directory(to, ec)) {
    // Into an existing folder the copy goes under the source's own name: source "/x/pics/" and
    // target "/y" give "/y/pics".
    fs::path name = from.filename().empty() ? from.parent_path().filename() : from.filename();
    to /= name;
  }
  if (IsWithin(to, from)) return -1;  // a copy into itself would never end
  // Folders missing above the target are made, as the shell's copy does without asking.
  if (to.has_parent_path() && !fs::is_directory(to.parent_path(), ec)) {
    fs::create_directories(to.parent_path(), ec);
    if (ec) return -1;
  }
  // Files already at the target are overwritten, and links are copied as links rather than
  // followed.
  fs::copy(from, to,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing |
               fs::copy_options::copy_symlinks,
           ec);
  return ec ? -1 : 1;
}
