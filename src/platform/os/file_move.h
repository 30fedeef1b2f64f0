#pragma once
// Moving a file or folder without ever replacing what lies at the target. Any thread.
#include <string>

// True when `from` now lies at `to`; false (nothing changed) when `to` exists or the move fails.
bool MoveNoReplace(const std::string& from, const std::string& to);
