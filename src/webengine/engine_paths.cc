#include "webengine/engine_paths.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "netenginer/wide_text.h"
#include "platform/os/app_folders.h"
#include "platform/os/shell_utils.h"

namespace {

constexpr size_t kDisplayNameBytes = 45;

// The relative path of a name with '/' separators, or false when a part of it could climb
// out of its folder.
bool SafeRelativeName(std::string_view name, std::string* out) {
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path[0] == '/') return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + begin, end - begin);
    if (part == "..") return false;
    begin = end + 1;
  }
  *out = std::move(path);
  return true;
}

// `text` without a user and password written into an address's authority ("scheme://user:pw@"),
// so that a login never becomes part of a shown name or of a folder named after it.
std::string WithoutLogin(std::string_view text) {
  const size_t scheme = text.find("://");
  if (scheme == std::string_view::npos) return std::string(text);
  const size_t start = scheme + 3;
  size_t end = text.find_first_of("/\\?#", start);
  if (end == std::string_view::npos) end = text.size();
  const size_t at = text.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start));
  out.append(text.substr(start + at + 1));
  return out;
}

// The length of "http://" or "https://" (any case) at the start of the text, else 0.
size_t WebSchemeLength(std::string_view text) {
  for (std::string_view scheme : {"http:", "https:"})
    if (text.size() >= scheme.size() && strncasecmp(text.data(), scheme.data(), scheme.size()) == 0)
      return scheme.size() + 2;
  return 0;
}

std::string_view DisplayPart(std::string_view text) {
  if (const size_t start = WebSchemeLength(text)) {
    std::string_view rest = text.size() > start ? text.substr(start) : std::string_view();
    size_t stop = rest.find('\\');
    if (stop == std::string_view::npos) stop = rest.find('/');
    return rest.substr(0, stop);
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos && (text.empty() || text[0] != '/')) return text;
  // A folder path from the chooser may end with "/"; its name is still the last folder's.
  if (colon == std::string_view::npos)
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  size_t sep = text.rfind('\\');
  if (sep == std::string_view::npos) sep = text.rfind('/');
  if (sep != std::string_view::npos && sep + 1 < text.size()) return text.substr(sep + 1);
  if (colon == std::string_view::npos) return text.substr(0, 1);  // the root "/"
  return text.substr(0, colon);
}

}  // namespace

bool ResolveEnginePath(const char* name, std::string* path) {
  if (!name || !path) return false;
  std::string_view text(name);
  const bool in_history = !text.empty() && text[0] == '*';
  if (in_history) {
    text.remove_prefix(1);
    while (!text.empty() && (text[0] == '\\' || text[0] == '/')) text.remove_prefix(1);
  }
  std::string relative;
  if (!SafeRelativeName(text, &relative)) return false;
  *path = PathJoin(in_history ? HistoryFolder().c_str() : ProgramFolder().c_str(), relative.c_str());
  return true;
}

bool ResultFolderName(std::string_view host, std::string* name) {
  if (!name) return false;
  std::string safe(host);
  for (char& c : safe)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  if (safe.empty() || safe == "." || safe == "..") return false;
  *name = std::move(safe);
  return true;
}

const char* DisplayNameOfEntry(const char* text) {
  thread_local std::string result;
  const std::string shown = WithoutLogin(text ? std::string_view(text) : std::string_view());
  std::string_view part = DisplayPart(shown);
  result.assign(part.substr(0, Utf8CutLength(part.data(), part.size(), kDisplayNameBytes)));
  return result.c_str();
}
