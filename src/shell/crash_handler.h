#pragma once
// The crash report: on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, the last one
// also reached by std::terminate and failed allocations nobody catches) the handler writes the
// file "coredump" (mode 0600) with the signal, its code, the faulting address, the instruction
// pointer and the return addresses of the stack, nothing else, and then lets the signal end
// the process. Everything the handler does is async-signal-safe. Installed once by the
// user-interface thread before any other thread exists; the handler runs on whichever thread
// failed.
#include <string>

// Installs the handlers; the report goes into `folder`. False when the path does not fit.
bool InstallCrashHandlers(const std::string& folder);
