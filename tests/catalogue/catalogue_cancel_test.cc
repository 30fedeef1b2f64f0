#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/folder_scan.h"
#include "catalogue/catalogue_fixture.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

std::atomic<bool> g_started{false};

// Blocks the worker at its first progress report until the other thread has set the cancel
// flag, so that the cancel lands in the middle of the work.
void HoldAtFirstReport(void*, int, VNode*) {
  if (g_started.exchange(true)) return;
  tess_test::WaitUntil([] { return VFile_Cancelled(); }, [] { std::this_thread::yield(); });
}

TEST(CatalogueCancel, CancelFromAnotherThreadStopsAScanAndKeepsTheOldFile) {
  cat_test::EnsurePools();
  tess_test::TempDir dir;
  std::vector<tess_test::TreeEntry> files;
  for (int i = 0; i < 200; ++i) files.push_back({"f/" + std::to_string(i) + ".jpg", "x"});
  tess_test::MakeTree(dir.path() / "src", files);
  std::string path = dir.Write("s.snap", "old").string();
  int rc = 0;
  std::thread worker([&] {
    VFile_SetProgress(nullptr, 1, HoldAtFirstReport);
    rc = VFile_CreateFromFolder("S", (dir.path() / "src").c_str(), path.c_str(), SNAP_READY, nullptr, nullptr);
    VFile_SetProgress(nullptr, 0, nullptr);
  });
  ASSERT_TRUE(tess_test::WaitUntil([] { return g_started.load(); }, [] { std::this_thread::yield(); }));
  VFile_SetCancel(true);
  worker.join();
  VFile_SetCancel(false);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(tess_test::TempDir::Read(path), "old");
}

}  // namespace
