// A fatal signal leaves the report and still ends the process with that signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "shell/crash_handler.h"
#include "support/temp_dir.h"

namespace {

// Each trigger is reached through a volatile pointer, so the compiler cannot fold it away.
// A store into a page that allows no access: a real fault, which no sanitizer reports first.
void FaultingWrite() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(page) = 1;
}
void Abort() { std::abort(); }
void RaiseFpe() { raise(SIGFPE); }
void Throw() { throw std::exception(); }
void (*volatile g_thrower)() = Throw;
void ThrowPastNoexcept() noexcept { g_thrower(); }

struct Trigger {
  const char* name;
  void (*run)();
  int signal;
};

// The default death-test style forks, so the child reports into the folder the test made.
class CrashHandlerTest : public ::testing::TestWithParam<Trigger> {};

TEST_P(CrashHandlerTest, WritesAPrivateReportAndEndsWithTheSignal) {
  tess_test::TempDir dir;
  const Trigger t = GetParam();
  EXPECT_EXIT(
      {
        InstallCrashHandlers(dir.str());
        t.run();
      },
      ::testing::KilledBySignal(t.signal), "");
  const std::string report = (dir.path() / "coredump").string();
  struct stat st {};
  ASSERT_EQ(stat(report.c_str(), &st), 0) << t.name;
  EXPECT_EQ(st.st_mode & 0777, 0600u) << t.name;
  const std::string text = tess_test::TempDir::Read(report);
  EXPECT_EQ(text.rfind("signal " + std::to_string(t.signal) + " ", 0), 0u) << text;
  EXPECT_NE(text.find("\nframe 0 0x"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Triggers, CrashHandlerTest,
                         ::testing::Values(Trigger{"faulting write", FaultingWrite, SIGSEGV},
                                           Trigger{"abort", Abort, SIGABRT},
                                           Trigger{"SIGFPE", RaiseFpe, SIGFPE},
                                           Trigger{"throw past noexcept", ThrowPastNoexcept,
                                                   SIGABRT}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(CrashHandlerReport, AnOldReportOfAnotherModeIsReplacedByAPrivateOne) {
  tess_test::TempDir dir;
  const auto old = dir.Write("coredump", "an older report");
  chmod(old.c_str(), 0644);
  EXPECT_EXIT(
      {
        InstallCrashHandlers(dir.str());
        FaultingWrite();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  struct stat st {};
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(tess_test::TempDir::Read(old).rfind("signal 11 ", 0), 0u);
}

TEST(CrashHandlerReport, AnUnwritableFolderStillEndsWithTheSignal) {
  EXPECT_EXIT(
      {
        InstallCrashHandlers("/proc/no-such-folder");
        FaultingWrite();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
