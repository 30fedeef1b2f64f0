#pragma once
// The crash report: on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, the last one
// also reached by std::terminate and failed allocations nobody catches) the handler writes the
// file "coredump" (mode 0600) and ends the process with exit code 1. The report holds the
// signal and its code; the faulting address, or the pid and uid of the process that sent the
// signal; the program's path, load address and build id; and the instruction pointer and each
// return address of the stack (less one, so it lies inside its call) as the module's path plus
// the address less the module's load address, which addr2line turns into a function and a
// line. Nothing of the process's memory beyond that. After a jump to where no code is, the walk
// starts from the return address on top of the stack; a fault while the stack is walked ends
// the walk, and the report keeps the frames found before it. Everything the handler does is
// async-signal-safe; it runs on the failing thread's signal stack (zt::SignalStack; the
// user-interface thread's is installed here). Installed once by the user-interface thread
// before any other thread exists.
#include <string>

// Installs the handlers; the report goes into `folder`. False when the path does not fit.
bool InstallCrashHandlers(const std::string& folder);
// Moves later reports into `folder` (the data folder, once start-up has found it). False when
// the path does not fit; the folder stays as it was.
bool SetCrashReportFolder(const std::string& folder);
