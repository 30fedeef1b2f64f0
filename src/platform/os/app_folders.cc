#include "platform/os/app_folders.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "netenginer/program_file.h"

namespace fs = std::filesystem;

namespace {

struct AppFolders {
  std::string program, module, data, vmgr, history;
};

AppFolders g_folders;

void SetDataFolders(AppFolders& f, const std::string& data) {
  f.data = data;
  f.vmgr = data.empty() ? "" : data + "/vmgr";
  f.history = data.empty() ? "" : data + "/histroy";
}

}  // namespace

std::string HomeFolder() {
  if (const char* home = getenv("HOME"); home && *home == '/') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir == '/')
    return found->pw_dir;
  return {};
}

std::string XdgBaseFolder(const char* variable, const char* under_home) {
  if (const char* set = getenv(variable); set && *set == '/') return set;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/" + under_home;
}

namespace {

// The value of one line XDG_DOCUMENTS_DIR="$HOME/<path>" or XDG_DOCUMENTS_DIR="/<path>" of
// user-dirs.dirs, read the way that format defines it rather than through a shell: "$HOME"
// only at the start, a backslash taking the next character as it is. False for any other line.
bool DocumentsLineValue(std::string_view rest, const std::string& home, std::string* value) {
  static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR", kHome = "$HOME";
  auto take = [&rest](std::string_view word) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with(word)) return false;
    rest.remove_prefix(word.size());
    return true;
  };
  if (!take(kKey) || !take("=") || !take("\"")) return false;
  value->clear();
  if (rest.starts_with(kHome) && (rest.substr(kHome.size()).starts_with('/') || rest.substr(kHome.size()).starts_with('"'))) {
    *value = home;
    rest.remove_prefix(kHome.size());
  } else if (!rest.starts_with('/')) {
    return false;
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '"') return true;
    if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
    *value += rest[i];
  }
  return false;  // no closing quote
}

fs::path WithoutTrailingSlash(const fs::path& p) { return p.has_filename() ? p : p.parent_path(); }

// The documents folder that the last such line of user-dirs.dirs in the XDG configuration
// folder names. Empty when none does, and when it names the home folder itself (which the
// format uses for "none").
std::string ConfiguredDocumentsFolder(const std::string& home) {
  std::ifstream in(XdgBaseFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string found, line, value;
  while (std::getline(in, line)) {
    if (DocumentsLineValue(line, home, &value)) found = value;
  }
  if (found.empty()) return {};
  const fs::path folder = WithoutTrailingSlash(fs::path(found).lexically_normal());
  return folder == WithoutTrailingSlash(fs::path(home).lexically_normal()) ? std::string() : folder.string();
}

// True when `folder` (absolute) and the nearest folder above it that exists belong to this
// user, so that nobody else can have made or can replace it.
bool InsideOwnFolder(const fs::path& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != getuid())) return false;
  for (fs::path up = folder.parent_path();; up = up.parent_path()) {
    if (stat(up.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && st.st_uid == getuid();
    if (up == up.parent_path()) return false;
  }
}

// The XDG documents folder when it is configured and inside a folder of this user, else
// $HOME/Documents.
std::string DocumentsFolder(const std::string& home) {
  const std::string configured = ConfiguredDocumentsFolder(home);
  if (!configured.empty() && InsideOwnFolder(configured)) return configured;
  return home + "/Documents";
}

}  // namespace

std::atomic<std::uintptr_t> MainFrameHwnd{0};

std::string UserDocumentsFolder() {
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : DocumentsFolder(home);
}

bool InitAppFolders() { return InitAppFolders(RunningProgramFile()); }

std::string RunningProgramFolder() { return fs::path(RunningProgramFile()).parent_path().string(); }

bool InitAppFolders(const std::string& program_file) {
  g_folders = {};
  size_t cut = program_file.rfind('/');
  if (program_file.empty() || cut == std::string::npos) return false;
  std::string home = HomeFolder();
  if (home.empty()) return false;

  AppFolders f;
  f.program = cut == 0 ? "/" : program_file.substr(0, cut);
  f.module = (cut == 0 ? "" : f.program) + "/module";
  SetDataFolders(f, DocumentsFolder(home) + "/Tessaryn");

  std::error_code ec;
  if (!fs::is_directory(f.data, ec)) {
    fs::create_directories(f.data, ec);
    if (!fs::is_directory(f.data, ec)) return false;
  }
  g_folders = std::move(f);
  return true;
}

void UseDataFolder(const std::string& folder) { SetDataFolders(g_folders, folder); }

const std::string& ProgramFolder() { return g_folders.program; }
const std::string& ModuleFolder() { return g_folders.module; }
const std::string& DataFolder() { return g_folders.data; }
const std::string& VmgrFolder() { return g_folders.vmgr; }
const std::string& HistoryFolder() { return g_folders.history; }
