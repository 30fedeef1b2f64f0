#pragma once
// The main frame over the browsing fixture: the frame built from the shipped skin with its left
// panel (the snap tree), the thumbnail list of its main view, its bottom panel and its chat
// window; at the end the exit command closes them all and the test waits until they are gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "chat/im_agent.h"
#include "support/qt/ui_driver.h"
#include "views/bottom_wnd.h"
#include "views/chat_wnd.h"
#include "views/left_wnd.h"
#include "views/main_frame.h"

namespace frame_test {

class FrameTest : public browse_test::BrowseTest {
 protected:
  void TearDown() override {
    Exit();
    BrowseTest::TearDown();
  }

  // The exit command, waited for until every window it closes is gone.
  void Exit() {
    if (frame_) {
      std::vector<DuiLib::HWND> owned;
      if (frame_->GetLeftPanel()) owned.push_back(frame_->GetLeftPanel()->GetHWND());
      if (frame_->GetBottomPanel()) owned.push_back(frame_->GetBottomPanel()->GetHWND());
      if (frame_->GetChatWindow()) owned.push_back(frame_->GetChatWindow()->GetHWND());
      frame_->ExitApplication();
      browse_test::RunUntil([&] {
        for (DuiLib::HWND h : owned)
          if (DuiLib::FindWindowByHandle(h)) return false;
        return true;
      });
    }
    frame_.reset();
    tree_ = nullptr;
    thumbs_ = nullptr;
    ReleaseIMAgent();
  }

  // The program ended and started again over the same data folder.
  void Restart() {
    Exit();
    CSnapCenter::Destroy();
    MapList_Free();
    OpenFrame();
  }

  // The frame shown, its tree loaded.
  void OpenFrame() {
    frame_ = std::make_unique<CQORDemoFrame>();
    ASSERT_NE(frame_->Create(0, "Tessaryn", DuiLib::WindowStyle::kFrame), 0u) << frame_->GetBuildError();
    frame_->ShowWindow(true, true);
    ASSERT_NE(frame_->GetLeftPanel(), nullptr);
    tree_ = frame_->GetLeftPanel()->GetSnapTree();
    thumbs_ = dynamic_cast<CThumbList*>(frame_->m_PaintManager.FindControl("ThumbList"));
    ASSERT_NE(tree_, nullptr);
    ASSERT_NE(thumbs_, nullptr);
    ASSERT_TRUE(WaitIdle());
    window_ = tess_test::FindTopWindow("XMLWnd");
    ASSERT_NE(window_, nullptr);
  }

  // The snap of the folder group whose source is `folder`, and how many snaps the group has.
  VNode* FolderSnap(const std::string& folder, int* snaps = nullptr) {
    VNode* group = CSnapCenter::Instance()->GroupNamed(SnapText("HDisk"));
    VNode* found = nullptr;
    int n = 0;
    for (VNode* c = group ? group->child : nullptr; c; c = c->next) {
      if (c->kind != VNODE_SNAP) continue;
      ++n;
      if (c->file && c->file->source == folder) found = c;
    }
    if (snaps) *snaps = n;
    return found;
  }

  // A drop of `paths` on the frame, as the desktop delivers it.
  void Drop(const std::vector<std::string>& paths) {
    bool handled = false;
    frame_->HandleMessage(DuiLib::WM_DROPFILES, reinterpret_cast<DuiLib::WPARAM>(&paths), paths.size(), handled);
  }

  std::unique_ptr<CQORDemoFrame> frame_;
  QWidget* window_ = nullptr;
};

}  // namespace frame_test
