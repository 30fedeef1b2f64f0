#pragma once
// Where the running program's file lies: the one reader of /proc/self/exe, for the debug log's
// plug-in at static initialisation and for the application folders. Any thread.
#include <string>

// The running program's absolute path; empty when it cannot be read.
std::string RunningProgramFile();
