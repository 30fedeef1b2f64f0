#pragma once
// A snap centre over a temp data folder, with the skin's texts, a recording listener, a fixed
// clock and a temp trash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "catalogue/map_container.h"
#include "catalogue/snap_centre.h"
#include "catalogue/snap_work.h"
#include "catalogue/virtual_path.h"
#include "platform/os/app_folders.h"
#include "platform/os/trash.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/resource_zip.h"
#include "platform/toolkit/skin_package.h"
#include "support/archive_maker.h"
#include "support/fake_clock.h"
#include "support/recording_push_messager.h"
#include "support/temp_dir.h"

namespace snap_test {

namespace fs = std::filesystem;

inline constexpr int64_t kFixedTime = 1700000000;
inline int64_t FixedClock() { return kFixedTime; }

// The skin's own text table (skin/values/layoutex.xml of the source tree), packed into a zip as
// the build packs it into default.res.
inline const ResourceZip& SkinPackage() {
  static ResourceZip zip = [] {
    ResourceZip z;
    tess_test::TempDir dir;
    std::string table = tess_test::TempDir::Read(fs::path(TESS_SOURCE_DIR) / "skin/values/layoutex.xml");
    fs::path file = dir.path() / "skin.zip";
    tess_test::MakeArchive(file, "zip", {{"values/layoutex.xml", table}});
    std::string bytes = tess_test::TempDir::Read(file);
    z.Open(bytes.data(), bytes.size());
    return z;
  }();
  return zip;
}

class SnapCentreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(SkinPackage().empty()) << "the skin text table of the source tree";
    ASSERT_TRUE(CPacketUI::instance(kTextTableEntry, SkinPackage()));
    UseDataFolder(data_.str());
    UseTrashFolder((data_.path() / "trash").string());
    tess_test::SetWallSeconds(FixedClock);
    centre_ = CSnapCenter::Instance();
    centre_->listener = &pushes_;
  }
  void TearDown() override {
    CSnapCenter::Destroy();
    MapList_Free();
    CPacketUI::destroy();
  }

  std::string Vmgr() const { return VmgrFolder(); }
  VNode* Group(const char* word) { return centre_->GroupNamed(SnapText(word)); }

  // Runs every queued job on this thread, in queue order; returns how many ran.
  int RunQueued() {
    int n = 0;
    while (VNode* node = centre_->NextWork()) {
      SnapWork_Run(centre_, node);
      ++n;
    }
    return n;
  }

  // A folder of files under the temp folder: relative path -> bytes.
  std::string MakeFolder(const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path folder = work_.path() / name;
    fs::create_directories(folder);
    for (const auto& [path, bytes] : files) work_.Write((fs::path(name) / path).string(), bytes);
    return folder.string();
  }

  static std::string Bytes(size_t n, char fill) { return std::string(n, fill); }

  tess_test::TempDir data_;
  tess_test::TempDir work_;
  tess_test::RecordingPushMessager pushes_;
  CSnapCenter* centre_ = nullptr;
};

}  // namespace snap_test
