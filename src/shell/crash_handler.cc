#include "shell/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;

char g_report_path[4096];
// The stack the handler runs on, so that a stack overflow can still be reported.
alignas(16) char g_alt_stack[64 * 1024];

// A line buffer filled without the C library's formatting (not async-signal-safe).
class Line {
 public:
  void Text(const char* s) {
    while (*s && len_ < sizeof(buf_)) buf_[len_++] = *s++;
  }
  void Hex(uintptr_t v) {
    char digits[2 + 2 * sizeof(v)];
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
  char buf_[256];
  size_t len_ = 0;
};

uintptr_t InstructionPointer(void* context) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
  return 0;
#endif
}

void WriteReport(int sig, siginfo_t* info, void* context) {
  unlink(g_report_path);
  int fd = open(g_report_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Line line;
  line.Text("signal ");
  line.Dec(sig);
  line.Text(" code ");
  line.Dec(info ? info->si_code : 0);
  line.Text(" address ");
  line.Hex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
  line.Text(" pc ");
  line.Hex(context ? InstructionPointer(context) : 0);
  line.WriteTo(fd);
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  for (int i = 0; i < count; ++i) {
    line.Text("frame ");
    line.Dec(i);
    line.Text(" ");
    line.Hex(reinterpret_cast<uintptr_t>(frames[i]));
    line.WriteTo(fd);
  }
  close(fd);
}

volatile sig_atomic_t g_reporting = 0;

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  // A second fault while the first is reported ends the process without another report.
  if (!g_reporting) {
    g_reporting = 1;
    WriteReport(sig, info, context);
  }
  // The action is back to the default (SA_RESETHAND); the raised signal is delivered as soon
  // as the handler returns, and a fault that repeats on return does the same.
  raise(sig);
}

}  // namespace

bool InstallCrashHandlers(const std::string& folder) {
  static constexpr char kName[] = "/coredump";
  if (folder.size() + sizeof(kName) > sizeof(g_report_path)) return false;
  std::memcpy(g_report_path, folder.data(), folder.size());
  std::memcpy(g_report_path + folder.size(), kName, sizeof(kName));
  // The first backtrace loads the unwinder; doing it now keeps the handler free of that.
  void* warm[1];
  backtrace(warm, 1);
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof(g_alt_stack);
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  return true;
}
