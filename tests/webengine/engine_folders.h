#pragma once
// A program folder and a home of the test's own, so the engine finds its plug-ins and keeps its
// history inside a temp folder.
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tess_test {

class EngineFolders {
 public:
  EngineFolders();
  ~EngineFolders();

  const std::filesystem::path& program() const { return program_; }
  // Copies a built file into the program folder under `name`.
  void Ship(const std::filesystem::path& built, const std::string& name) const;

 private:
  TempDir dir_;
  std::filesystem::path program_;
  std::optional<std::string> home_;
};

}  // namespace tess_test
