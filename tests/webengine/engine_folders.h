#pragma once
// The application folders of a test: HOME points into a temp folder for the fixture's
// lifetime, so the history and module folders the engine uses lie there.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/app_folders.h"
#include "support/temp_dir.h"

namespace tess_test {

class EngineFolders {
 public:
  EngineFolders() {
    if (const char* v = getenv("HOME")) home_ = v;
    if (const char* v = getenv("XDG_CONFIG_HOME")) config_ = v;
    std::filesystem::create_directories(dir_.path() / "home");
    std::filesystem::create_directories(dir_.path() / "config");
    setenv("HOME", (dir_.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ok_ = InitAppFolders((dir_.path() / "opt/tessaryn/tessaryn").string());
    std::filesystem::create_directories(HistoryFolder());
    std::filesystem::create_directories(ModuleFolder());
  }
  ~EngineFolders() {
    Restore("HOME", home_);
    Restore("XDG_CONFIG_HOME", config_);
  }
  bool ok() const { return ok_; }
  std::filesystem::path history() const { return HistoryFolder(); }
  const TempDir& dir() const { return dir_; }

 private:
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

  TempDir dir_;
  std::optional<std::string> home_, config_;
  bool ok_ = false;
};

}  // namespace tess_test
