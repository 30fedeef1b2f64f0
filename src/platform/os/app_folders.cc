#include "platform/os/app_folders.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/os/run_program.h"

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

// The XDG documents folder. xdg-user-dir answers the home folder itself when no documents
// folder is configured; that counts as none.
std::string DocumentsFolder(const std::string& home) {
  std::string out;
  if (RunProgram({"xdg-user-dir", "DOCUMENTS"}, &out) == 0) {
    while (!out.empty() && (out.back() == '\n' || out.back() == '/')) out.pop_back();
    if (!out.empty() && out.front() == '/' && out != home) return out;
  }
  return home + "/Documents";
}

std::string ProgramFile() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace

std::atomic<std::uintptr_t> MainFrameHwnd{0};

bool InitAppFolders() { return InitAppFolders(ProgramFile()); }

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
