#pragma once
// The browsing views in a real window over a snap centre in a temp data folder: the snap tree
// (and the thumbnail list) built from a layout the way the panels build them, with the shipped
// skin's row templates and texts, and folders of real pictures made by the test.
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "catalogue/map_container.h"
#include "catalogue/snap_centre.h"
#include "platform/os/app_folders.h"
#include "platform/os/trash.h"
#include "platform/ui/window.h"
#include "support/picture_maker.h"
#include "support/qt/ui_driver.h"
#include "support/temp_dir.h"
#include "views/global_signals.h"
#include "views/snap_tree.h"
#include "views/thumb_list.h"

namespace browse_test {

namespace fs = std::filesystem;

// A window holding the views of a layout given as text, with the custom controls made by
// `make` (by tag).
class BrowseHost : public DuiLib::WindowImplBase {
 public:
  using Maker = std::function<std::unique_ptr<DuiLib::CControlUI>(const std::string& tag)>;
  BrowseHost(std::string layout, Maker make) : layout_(std::move(layout)), make_(std::move(make)) {}
  ~BrowseHost() override = default;
  const char* GetWindowClassName() const override { return "BrowseHost"; }
  std::string GetSkinFile() override { return "layout\\dlgmsg.xml"; }
  std::unique_ptr<DuiLib::CControlUI> CreateControl(const char* name) override { return make_(name); }

  // Creates the window and puts the layout's controls in it; false with the builder's reason.
  bool Build(int width, int height, std::string* error) {
    if (!Create(0, "browse", DuiLib::WindowStyle::kFrame, {0, 0, width, height})) {
      *error = GetBuildError();
      return false;
    }
    DuiLib::CDialogBuilder builder;
    auto root = builder.CreateFromXml(layout_, this, &m_PaintManager);
    if (!root) {
      *error = builder.GetLastError();
      return false;
    }
    m_PaintManager.AttachDialog(std::move(root));
    MoveWindow({0, 0, width, height});
    return true;
  }

 private:
  std::string layout_;
  Maker make_;
};

using tess_test::RunUntil;

class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDataFolder(data_.str());
    UseTrashFolder((data_.path() / "trash").string());
  }
  void TearDown() override {
    host_.reset();
    CSnapCenter::Destroy();
    MapList_Free();
  }

  // Builds the window with the snap tree (and any other view `make` knows).
  void OpenTree(BrowseHost::Maker more = nullptr, std::string layout = "") {
    if (layout.empty()) layout = R"(<Window size="300,400"><VerticalLayout><SnapTree name="SnapTree"/></VerticalLayout></Window>)";
    host_ = std::make_unique<BrowseHost>(layout, [more](const std::string& tag) -> std::unique_ptr<DuiLib::CControlUI> {
      if (tag == "SnapTree") return std::make_unique<CSnapTree>();
      return more ? more(tag) : nullptr;
    });
    std::string error;
    ASSERT_TRUE(host_->Build(800, 600, &error)) << error;
    tree_ = static_cast<CSnapTree*>(host_->m_PaintManager.FindControl("SnapTree"));
    ASSERT_NE(tree_, nullptr);
    tree_->Init();
    host_->ShowWindow(true, false);
    ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  }

  // No job is queued or running and every event of the worker has arrived.
  bool Idle() {
    CSnapCenter* centre = CSnapCenter::Instance();
    if (centre->QueuedWork() != 0 || (tree_ && tree_->EventsPending())) return false;
    std::lock_guard<std::mutex> lock(centre->lock);
    return centre->held.empty();
  }
  bool WaitIdle() { return RunUntil([&] { return Idle(); }); }

  // A folder of `count` real pictures (PNG and JPEG in turn), with a sub-folder holding some.
  std::string PictureFolder(const std::string& name, int count, int size = 24) {
    fs::path folder = work_.path() / name;
    for (int i = 0; i < count; ++i) {
      tess_test::RgbaImage image = tess_test::PatternImage(size, size * 3 / 4, i);
      bool jpeg = i % 2;
      std::string file = (i % 5 == 4 ? "sub/" : "") + ("p" + std::to_string(100 + i)) + (jpeg ? ".jpg" : ".png");
      work_.Write((fs::path(name) / file).string(), jpeg ? tess_test::MakeJpeg(image, 90) : tess_test::MakePng(image));
    }
    return folder.string();
  }

  DuiLib::CTreeItemUI* Child(DuiLib::CTreeItemUI* item, const std::string& text) {
    for (int i = 0; item && i < item->GetChildCount(); ++i)
      if (item->GetChild(i)->GetText() == text) return item->GetChild(i);
    return nullptr;
  }

  DuiLib::CTreeItemUI* GroupItem(const char* word) {
    return tree_->ItemOf(CSnapCenter::Instance()->GroupNamed(SnapText(word)));
  }

  // Makes a snap of `folder` in the folder group and waits for the worker to build it.
  VNode* MakeSnap(const std::string& folder) {
    SigCreateSnap.emit(GroupItem("HDisk"), folder.c_str());
    if (!WaitIdle()) return nullptr;
    VNode* group = CSnapCenter::Instance()->GroupNamed(SnapText("HDisk"));
    VNode* last = nullptr;
    for (VNode* c = group->child; c; c = c->next)
      if (c->kind == VNODE_SNAP && c->file && c->file->source == folder) last = c;
    return last;
  }

  // The tree beside the thumbnail list, as the main frame holds them.
  void OpenBrowser(int width = 900, int height = 600) {
    OpenTree([](const std::string& tag) -> std::unique_ptr<DuiLib::CControlUI> {
      if (tag == "ThumbList") return std::make_unique<CThumbList>();
      return nullptr;
    }, R"(<Window size="900,600"><HorizontalLayout><SnapTree name="SnapTree" width="240"/><ThumbList name="ThumbList" bkcolor="#FFF0F0F0"/></HorizontalLayout></Window>)");
    thumbs_ = static_cast<CThumbList*>(host_->m_PaintManager.FindControl("ThumbList"));
    ASSERT_NE(thumbs_, nullptr);
    thumbs_->Init();
    host_->MoveWindow({0, 0, width, height});
  }

  // Every cell in sight has its thumbnail.
  bool PageDrawn() {
    int first = 0, last = -1;
    if (!thumbs_->GetVisibleRange(&first, &last)) return false;
    for (int i = first; i <= last; ++i)
      if (!thumbs_->IsCached(i)) return false;
    return true;
  }

  tess_test::TempDir data_;
  tess_test::TempDir work_;
  std::unique_ptr<BrowseHost> host_;
  CSnapTree* tree_ = nullptr;
  CThumbList* thumbs_ = nullptr;
};

}  // namespace browse_test
