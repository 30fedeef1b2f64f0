#include "shell/crash_handler.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "netenginer/program_file.h"
#include "netenginer/zt/signal_stack.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr size_t kPathSize = 4096;

// Two buffers, so that moving the report never leaves a half-written path for a handler.
char g_report_paths[2][kPathSize];
std::atomic<int> g_report_path{-1};

// Facts about the program, gathered at install time so the handler only copies them.
struct ProgramFacts {
  char path[kPathSize] = "";
  uintptr_t load_address = 0;
  char build_id[2 * 64 + 1] = "";
};
ProgramFacts g_program;

// A line buffer filled without the C library's formatting (not async-signal-safe).
class Line {
 public:
  void Text(const char* s) {
    while (*s && len_ < sizeof(buf_)) buf_[len_++] = *s++;
  }
  void Hex(uintptr_t v) {
    char digits[2 * sizeof(v)];
    size_t n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v);
    Text("0x");
    while (n && len_ < sizeof(buf_)) buf_[len_++] = digits[--n];
  }
  void Dec(long v) {
    char digits[24];
    size_t n = 0;
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (v < 0) Text("-");
    while (n && len_ < sizeof(buf_)) buf_[len_++] = digits[--n];
  }
  void WriteTo(int fd) {
    Text("\n");
    size_t done = 0;
    while (done < len_) {
      ssize_t w = write(fd, buf_ + done, len_ - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    len_ = 0;
  }

 private:
  char buf_[kPathSize + 128];
  size_t len_ = 0;
};

// Where an address lies: the file mapped there and the offset into that file, which for the
// program and shared libraries is the address addr2line expects.
struct Place {
  uintptr_t address = 0;
  bool executable = false;  // inside a mapping that may run code
  const char* module = nullptr;
  uintptr_t offset = 0;
};

uintptr_t ParseHex(const char*& p) {
  uintptr_t v = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<uintptr_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uintptr_t>(c - 'a' + 10);
    else return v;
  }
}

// Module names found for the places, kept until the report is written.
char g_module_names[32 * 1024];

// What a scan of the map carries from line to line: the names used so far, and where the file
// of the last mapping that began at its offset 0 was loaded (the module's load address).
struct MapScan {
  size_t names_used = 0;
  uintptr_t base = 0;
  char base_path[kPathSize] = "";
};

// One line of /proc/self/maps: "start-end perms offset dev inode path". Every place inside an
// executable mapping is marked so, and gets the mapping's file and the address less the file's
// load address when there is one: the address in the module's own numbering, which addr2line
// reads (the file offset differs from it where the linker packs segments tightly).
void MatchMapping(const char* line, Place* places, int count, MapScan* scan) {
  const char* p = line;
  const uintptr_t start = ParseHex(p);
  if (*p++ != '-') return;
  const uintptr_t end = ParseHex(p);
  if (*p++ != ' ' || std::strlen(p) < 5) return;
  const bool executable = p[2] == 'x';
  p += 5;
  const uintptr_t file_offset = ParseHex(p);
  const char* path = std::strchr(p, '/');
  if (path && file_offset == 0 && std::strlen(path) < sizeof scan->base_path) {
    scan->base = start;
    std::strcpy(scan->base_path, path);
  }
  if (!executable) return;
  const bool based = path && std::strcmp(path, scan->base_path) == 0;
  const char* name = nullptr;
  for (int i = 0; i < count; ++i) {
    if (places[i].address < start || places[i].address >= end) continue;
    places[i].executable = true;
    if (!path) continue;
    if (!name) {
      const size_t len = std::strlen(path) + 1;
      if (scan->names_used + len > sizeof g_module_names) return;
      name = static_cast<char*>(std::memcpy(g_module_names + scan->names_used, path, len));
      scan->names_used += len;
    }
    places[i].module = name;
    places[i].offset = based ? places[i].address - scan->base : places[i].address - start + file_offset;
  }
}

// Reads the process's map with plain reads and matches it line by line.
void FindModules(Place* places, int count) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  static char chunk[4096];
  static char line[kPathSize + 256];
  static MapScan scan;
  scan = MapScan{};
  size_t line_len = 0;
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') {
        if (line_len + 1 < sizeof line) line[line_len++] = chunk[i];
        continue;
      }
      line[line_len] = '\0';
      MatchMapping(line, places, count, &scan);
      line_len = 0;
    }
  }
  close(fd);
}

void WritePlace(Line& line, const Place& place) {
  if (place.module) {
    line.Text(place.module);
    line.Text("+");
    line.Hex(place.offset);
  } else {
    line.Hex(place.address);
  }
}

uintptr_t InstructionPointer(void* context) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
  return 0;
#endif
}

// A fault inside the report (the unwinder reading a smashed stack, say) comes back here while
// a step is guarded, so the report still gets what was found before it.
sigjmp_buf g_guard;
std::atomic<bool> g_guard_armed{false};

// Runs `step`; false when it faulted.
template <typename Step>
bool Guarded(Step step) {
  if (sigsetjmp(g_guard, 1) != 0) {
    g_guard_armed = false;
    return false;
  }
  g_guard_armed = true;
  step();
  g_guard_armed = false;
  return true;
}

// The stack as the unwinder walks it, from the report's own frame outwards.
struct Walk {
  uintptr_t frames[kMaxFrames];
  int count = 0;
};

_Unwind_Reason_Code NoteFrame(_Unwind_Context* unwind, void* arg) {
  auto* walk = static_cast<Walk*>(arg);
  if (walk->count == kMaxFrames) return _URC_END_OF_STACK;
  walk->frames[walk->count++] = static_cast<uintptr_t>(_Unwind_GetIP(unwind));
  return _URC_NO_REASON;
}

__attribute__((noinline)) void WalkStack(Walk* walk) { _Unwind_Backtrace(NoteFrame, walk); }

// After a jump to an address that holds no code (a call through a bad pointer) the unwinder
// finds nothing to walk from there. When the top of the stack holds an address inside code,
// the return address of that call, the interrupted frame becomes the caller's, which it can
// walk: the signal frame hands the unwinder the registers of `context`.
void StepOutOfWildJump(void* context) {
#if defined(__x86_64__)
  greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  Place caller;
  if (!Guarded([&] { caller.address = *reinterpret_cast<const uintptr_t*>(regs[REG_RSP]); })) return;
  FindModules(&caller, 1);
  if (!caller.executable) return;
  regs[REG_RIP] = static_cast<greg_t>(caller.address);
  regs[REG_RSP] += sizeof(uintptr_t);
#else
  (void)context;
#endif
}

// The signal line: its number and code, then where it came from. A signal that another process
// (or this one) sent has no faulting address; its sender is what a reader needs.
void WriteSignalLine(int fd, int sig, const siginfo_t* info) {
  Line line;
  line.Text("signal ");
  line.Dec(sig);
  line.Text(" code ");
  line.Dec(info ? info->si_code : 0);
  if (info && info->si_code <= 0) {
    line.Text(" sent by pid ");
    line.Dec(info->si_pid);
    line.Text(" uid ");
    line.Dec(static_cast<long>(info->si_uid));
  } else {
    line.Text(" address ");
    line.Hex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
  }
  line.WriteTo(fd);
}

void WriteReport(int sig, siginfo_t* info, void* context) {
  const int which = g_report_path.load();
  if (which < 0) return;
  const char* path = g_report_paths[which];
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteSignalLine(fd, sig, info);
  Line line;
  line.Text("program ");
  line.Text(g_program.path);
  line.Text(" load ");
  line.Hex(g_program.load_address);
  line.Text(" build-id ");
  line.Text(g_program.build_id);
  line.WriteTo(fd);

  // The instruction pointer first, then the return addresses of the stack.
  static Place places[kMaxFrames + 1];
  places[0] = Place{context ? InstructionPointer(context) : 0};
  FindModules(places, 1);
  if (context && !places[0].executable) StepOutOfWildJump(context);
  static Walk walk;
  Guarded([] { WalkStack(&walk); });
  const int count = walk.count;
  // A return address, less one, lies inside its call, which is what a reader looks up (the
  // instruction after a call that never returns can belong to the next function).
  for (int i = 0; i < count; ++i) places[i + 1] = Place{walk.frames[i] - 1};
  FindModules(places, count + 1);
  line.Text("pc ");
  WritePlace(line, places[0]);
  line.WriteTo(fd);
  for (int i = 0; i < count; ++i) {
    line.Text("frame ");
    line.Dec(i);
    line.Text(" ");
    WritePlace(line, places[i + 1]);
    line.WriteTo(fd);
  }
  close(fd);
}

std::atomic<long> g_reporter{0};  // the thread writing the report

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  const long self = syscall(SYS_gettid);
  long none = 0;
  if (g_reporter.compare_exchange_strong(none, self)) {
    WriteReport(sig, info, context);
  } else if (none == self) {
    if (g_guard_armed) siglongjmp(g_guard, 1);
  } else {
    // Another thread writes its report and ends the process; give it the time to.
    timespec pause{10, 0};
    nanosleep(&pause, nullptr);
  }
  // A fault inside the report outside a guarded step ends the process with what was written.
  _exit(1);
}

// The build id note of the program file, as hex.
int ReadProgramFacts(dl_phdr_info* info, size_t, void*) {
  // The first object is the program itself.
  g_program.load_address = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const char* at = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
    const char* end = at + ph.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
      const char* name = at + sizeof(ElfW(Nhdr));
      const char* desc = name + ((note->n_namesz + 3) & ~3u);
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
          note->n_descsz * 2 < sizeof g_program.build_id && desc + note->n_descsz <= end) {
        for (unsigned b = 0; b < note->n_descsz; ++b) {
          const auto byte = static_cast<unsigned char>(desc[b]);
          g_program.build_id[2 * b] = "0123456789abcdef"[byte >> 4];
          g_program.build_id[2 * b + 1] = "0123456789abcdef"[byte & 0xF];
        }
        g_program.build_id[2 * note->n_descsz] = '\0';
        return 1;
      }
      at = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
  return 1;
}

}  // namespace

bool SetCrashReportFolder(const std::string& folder) {
  static constexpr char kName[] = "/coredump";
  if (folder.size() + sizeof(kName) > kPathSize) return false;
  const int next = g_report_path.load() == 0 ? 1 : 0;
  std::memcpy(g_report_paths[next], folder.data(), folder.size());
  std::memcpy(g_report_paths[next] + folder.size(), kName, sizeof(kName));
  g_report_path.store(next);
  return true;
}

bool InstallCrashHandlers(const std::string& folder) {
  if (!SetCrashReportFolder(folder)) return false;
  // The handler copies the path from this fixed buffer; one too long for it is cut.
  const std::string exe = RunningProgramFile();
  const size_t n = std::min(exe.size(), sizeof g_program.path - 1);
  std::memcpy(g_program.path, exe.data(), n);
  g_program.path[n] = '\0';
  dl_iterate_phdr(ReadProgramFacts, nullptr);
  // The first walk binds the unwinder's symbols; doing it now keeps the handler free of that.
  static Walk warm;
  WalkStack(&warm);
  static zt::SignalStack main_thread_stack;
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  // A fault inside the handler reaches it again instead of killing the process.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  return true;
}
