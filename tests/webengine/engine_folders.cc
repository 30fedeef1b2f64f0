#include "webengine/engine_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/os/app_folders.h"

namespace fs = std::filesystem;

namespace tess_test {

EngineFolders::EngineFolders() : program_(dir_.path() / "opt/tessaryn") {
  if (const char* home = getenv("HOME")) home_ = home;
  fs::create_directories(dir_.path() / "home");
  fs::create_directories(program_ / "module");
  setenv("HOME", (dir_.path() / "home").c_str(), 1);
  EXPECT_TRUE(InitAppFolders((program_ / "tessaryn").string()));
}

EngineFolders::~EngineFolders() {
  if (home_)
    setenv("HOME", home_->c_str(), 1);
  else
    unsetenv("HOME");
}

void EngineFolders::Ship(const fs::path& built, const std::string& name) const {
  fs::path target = program_ / name;
  fs::create_directories(target.parent_path());
  fs::copy_file(built, target, fs::copy_options::overwrite_existing);
}

}  // namespace tess_test
