// A fatal signal leaves a private report that addr2line can read and ends the process with 1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "netenginer/zt/thread.h"
#include "shell/crash_handler.h"
#include "support/temp_dir.h"

// AddressSanitizer gives every thread a signal stack of its own; without it, only the stacks
// the program installs are there, as in a build without sanitizers.
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }

namespace {

// Each trigger is reached through a volatile pointer, so the compiler cannot fold it away.
// A store into a page that allows no access: a real fault, which no sanitizer reports first.
__attribute__((noinline)) void FaultingWrite() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(page) = 1;
}
// A store through a null pointer, past the sanitizer's own null check; a volatile store, which
// the optimiser may not drop.
__attribute__((noinline, no_sanitize("undefined"))) void NullWrite() {
  volatile int* volatile null = nullptr;
  *null = 1;
}

// Calls through pointers to where no code is: a page that allows no access, and a page that
// was unmapped. Both are fixed before any death test forks, so its child has them too.
const uintptr_t g_no_access = reinterpret_cast<uintptr_t>(
    mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
const uintptr_t g_unmapped = [] {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(page, 4096);
  return reinterpret_cast<uintptr_t>(page);
}();
void (*volatile g_wild)() = nullptr;
volatile int g_after_call = 0;
// The store after the call keeps it a call (with its return address on the stack) in an
// optimised build too. No sanitizer checks the calls: clang's check of a callee's type reads
// the bytes before it, which would fault in the caller instead.
__attribute__((noinline, no_sanitize("undefined"))) void CallToNoAccess() {
  g_wild = reinterpret_cast<void (*)()>(g_no_access);
  g_wild();
  g_after_call = 1;
}
__attribute__((noinline, no_sanitize("undefined"))) void CallToUnmapped() {
  g_wild = reinterpret_cast<void (*)()>(g_unmapped);
  g_wild();
  g_after_call = 1;
}
// A jump to no code with no return address on top of the stack: nothing beyond the handler's
// own frames can be walked, and the walk must not take the report down with it.
__attribute__((noinline)) void JumpWithNoReturnAddress() {
  asm volatile("push %0\n\tjmp *%1" : : "r"(uintptr_t{0x1234}), "r"(g_unmapped) : "memory");
}
class WildCaller : public zt::Runnable {
 public:
  void run() override {
    CallToUnmapped();
    g_after_call = 1;  // keeps this frame, as in the callers above
  }
};
__attribute__((noinline)) void CallToUnmappedOnAWorker() {
  zt::Thread worker(std::make_shared<WildCaller>());
  worker.wait();
}

void Abort() { std::abort(); }
// The store after the call keeps it a call, so the function keeps a frame of its own in an
// optimised build too, where the call would otherwise become a jump into raise.
__attribute__((noinline)) void RaiseFpe() {
  raise(SIGFPE);
  g_after_call = 1;
}
void Throw() { throw std::exception(); }
void (*volatile g_thrower)() = Throw;
void ThrowPastNoexcept() noexcept { g_thrower(); }

// Recursion that the compiler cannot turn into a loop, until the stack runs out.
volatile int g_depth_limit = 1 << 30;
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return 0;
  return Recurse(depth + 1) + frame[0];
}
class Overflow : public zt::Runnable {
 public:
  void run() override { Recurse(0); }
};
void OverflowOnAWorker() {
  zt::Thread worker(std::make_shared<Overflow>());
  worker.wait();
}

struct Trigger {
  const char* name;  // a function on the failing thread's stack
  void (*run)();
  int signal;
  const uintptr_t* address = nullptr;  // the faulting address and instruction, when known
  bool walkable = true;                // whether the stack can be walked past the failing frame
};

std::string Command(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string ThisProgram() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

// The default death-test style forks, so the child reports into the folder the test made.
class CrashHandlerTest : public ::testing::TestWithParam<Trigger> {};

TEST_P(CrashHandlerTest, WritesAPrivateReadableReportAndExitsWithOne) {
  tess_test::TempDir dir;
  const Trigger t = GetParam();
  EXPECT_EXIT(
      {
        InstallCrashHandlers(dir.str());
        t.run();
      },
      ::testing::ExitedWithCode(1), "");
  const std::string report = (dir.path() / "coredump").string();
  struct stat st {};
  ASSERT_EQ(stat(report.c_str(), &st), 0) << t.name;
  EXPECT_EQ(st.st_mode & 0777, 0600u) << t.name;
  const std::string text = tess_test::TempDir::Read(report);
  EXPECT_EQ(text.rfind("signal " + std::to_string(t.signal) + " ", 0), 0u) << text;
  // The program once, with its build id as the file's own note gives it.
  const std::string program = ThisProgram();
  const size_t at = text.find("\nprogram " + program + " load 0x");
  const size_t id = text.find(" build-id ", at);
  ASSERT_TRUE(at != std::string::npos && id != std::string::npos) << text;
  const std::string build_id = text.substr(id + 10, text.find('\n', id) - id - 10);
  EXPECT_NE(Command("readelf -n '" + program + "'").find("Build ID: " + build_id + "\n"), std::string::npos) << text;
  // Frames of this program, given as offsets into its file, name its functions.
  std::string functions;
  const std::string in_program = " " + program + "+";
  for (size_t pos = text.find(in_program); pos != std::string::npos; pos = text.find(in_program, pos + 1)) {
    const size_t offset = pos + in_program.size();
    functions += Command("addr2line -C -f -e '" + program + "' " + text.substr(offset, text.find('\n', offset) - offset));
  }
  EXPECT_NE(functions.find("OnFatalSignal"), std::string::npos) << text << functions;
  EXPECT_EQ(functions.find(t.name) != std::string::npos, t.walkable) << text << functions;
  if (t.address) {
    std::ostringstream wild;
    wild << std::hex << " address 0x" << *t.address << "\n";
    EXPECT_NE(text.find(wild.str()), std::string::npos) << text;
    EXPECT_NE(text.find("\npc " + wild.str().substr(9)), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Triggers, CrashHandlerTest,
                         ::testing::Values(Trigger{"FaultingWrite", FaultingWrite, SIGSEGV},
                                           Trigger{"Abort", Abort, SIGABRT},
                                           Trigger{"RaiseFpe", RaiseFpe, SIGFPE},
                                           Trigger{"ThrowPastNoexcept", ThrowPastNoexcept, SIGABRT},
                                           Trigger{"Recurse", OverflowOnAWorker, SIGSEGV},
                                           Trigger{"NullWrite", NullWrite, SIGSEGV},
                                           Trigger{"CallToNoAccess", CallToNoAccess, SIGSEGV, &g_no_access},
                                           Trigger{"CallToUnmapped", CallToUnmapped, SIGSEGV, &g_unmapped},
                                           Trigger{"WildCaller", CallToUnmappedOnAWorker, SIGSEGV, &g_unmapped},
                                           Trigger{"JumpWithNoReturnAddress", JumpWithNoReturnAddress, SIGSEGV,
                                                   &g_unmapped, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrashHandlerReport, ASignalFromAnotherProcessNamesItsSender) {
  tess_test::TempDir dir;
  const std::string sender_file = (dir.path() / "sender").string();
  EXPECT_EXIT(
      {
        InstallCrashHandlers(dir.str());
        const pid_t target = getpid();
        int go[2];
        if (pipe(go) != 0) _exit(2);
        const pid_t sender = fork();
        if (sender == 0) {
          char byte;
          if (read(go[0], &byte, 1) == 1) kill(target, SIGSEGV);
          _exit(0);
        }
        // The sender waits until its pid is noted.
        FILE* f = std::fopen(sender_file.c_str(), "w");
        std::fprintf(f, "%d", static_cast<int>(sender));
        std::fclose(f);
        if (write(go[1], "g", 1) != 1) _exit(3);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(1), "");
  const std::string sender = tess_test::TempDir::Read(sender_file);
  const std::string text = tess_test::TempDir::Read(dir.path() / "coredump");
  EXPECT_EQ(text.rfind("signal 11 code 0 sent by pid " + sender + " uid " + std::to_string(getuid()) + "\n", 0), 0u)
      << text;
}

TEST(CrashHandlerReport, AnOldReportOfAnotherModeIsReplacedByAPrivateOne) {
  tess_test::TempDir dir;
  const auto old = dir.Write("coredump", "an older report");
  chmod(old.c_str(), 0644);
  EXPECT_EXIT(
      {
        InstallCrashHandlers(dir.str());
        FaultingWrite();
      },
      ::testing::ExitedWithCode(1), "");
  struct stat st {};
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(tess_test::TempDir::Read(old).rfind("signal 11 ", 0), 0u);
}

TEST(CrashHandlerReport, AReportGoesWhereTheFolderWasMovedAndAnUnwritableOneStillExitsWithOne) {
  tess_test::TempDir first, moved;
  EXPECT_EXIT(
      {
        InstallCrashHandlers(first.str());
        SetCrashReportFolder(moved.str());
        FaultingWrite();
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_FALSE(std::filesystem::exists(first.path() / "coredump"));
  EXPECT_TRUE(std::filesystem::exists(moved.path() / "coredump"));
  EXPECT_EXIT(
      {
        InstallCrashHandlers("/proc/no-such-folder");
        FaultingWrite();
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
