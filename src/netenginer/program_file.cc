/*
 * Resolves the /proc/self/exe link to the running program's path, empty on any error.
 */
#include "netenginer/program_file.h"

#include <filesystem>
#include <system_error>

std::string RunningProgramFile() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}
