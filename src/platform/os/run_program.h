#pragma once
// Runs a program directly (never through a shell), so no argument is ever read as shell text.
#include <string>
#include <vector>

// Starts argv[0] (looked up in PATH when it has no "/") with the given arguments and waits for
// it. With `out`, its standard output is collected there. Returns its exit status, or -1 when
// it could not be started or did not exit normally.
int RunProgram(const std::vector<std::string>& argv, std::string* out);
