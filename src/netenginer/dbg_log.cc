/*
 * Loads the optional debug plug-in from the running program's folder while static objects are
 * built, and passes formatted lines to its dbg entry. If the folder, the load, initdbg or its
 * result fails, dbg stays null and DbgLog returns -1. UIPrinter sends engine lines through DbgLog
 * and error texts through the show function the views install.
 */
#include "netenginer/dbg_log.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "netenginer/program_file.h"
#include "netenginer/wide_text.h"

namespace {

using InitFn = int (*)(int, int);
using DbgFn = int (*)(int, int, int, int, const char*);
using ExitFn = void (*)();

constexpr const char* kModuleName = "libqorPrinter.so";
constexpr std::size_t kLineBytes = 1024;

std::string ProgramFolderOfExe() {
  const std::string path = RunningProgramFile();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The plug-in: loaded by absolute path at static initialisation, told to finish and unloaded
// when static objects are destroyed (after the exit handlers, so no thread of ours still logs).
class PrinterModule {
 public:
  PrinterModule() {
    const std::string folder = ProgramFolderOfExe();
    if (folder.empty()) return;
    const std::string path = folder + "/" + kModuleName;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    auto init = reinterpret_cast<InitFn>(dlsym(handle_, "initdbg"));
    exit_ = reinterpret_cast<ExitFn>(dlsym(handle_, "exitdbg"));
    // exitdbg is looked up even when initdbg refuses, so the destructor still calls it; dbg is
    // published only after a successful initdbg.
    if (init && init(-1, 1) >= 0) dbg_.store(reinterpret_cast<DbgFn>(dlsym(handle_, "dbg")));
  }

  ~PrinterModule() {
    // Cleared first, so a DbgLog that starts after this point returns -1 instead of entering the
    // module being unloaded.
    dbg_.store(nullptr);
    if (exit_) exit_();
    if (handle_) dlclose(handle_);
  }

  DbgFn dbg() const { return dbg_.load(); }

 private:
  void* handle_ = nullptr;
  ExitFn exit_ = nullptr;
  std::atomic<DbgFn> dbg_{nullptr};
};

PrinterModule g_module;

std::atomic<UIPrinter::ShowFn> g_show{nullptr};

}  // namespace

bool DbgLog_Ready() { return g_module.dbg() != nullptr; }

int DbgLog(int level, const char* format, ...) {
  DbgFn dbg = g_module.dbg();
  if (!dbg || level > 9) return -1;
  char text[kLineBytes];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return -1;
  // n counts the whole text, so n >= 1024 means it was cut; the terminator moves to the cut point
  // Utf8CutLength finds within 1023 bytes.
  if (static_cast<std::size_t>(n) >= sizeof text) {
    text[Utf8CutLength(text, static_cast<std::size_t>(n), sizeof text - 1)] = '\0';
  }
  // level only gates the call; the plug-in always receives the same leading arguments.
  return dbg(0, 0, 7, 0, text);
}

UIPrinter* UIPrinter::instance() {
  static UIPrinter printer;
  return &printer;
}

void UIPrinter::print(const char* text) { DbgLog(7, "%s", text); }

void UIPrinter::show(const char* text) {
  if (ShowFn fn = g_show.load()) fn(text);
}

void UIPrinter::SetShow(ShowFn fn) { g_show.store(fn); }
