// The main frame with the views it hosts: a dropped folder of pictures becomes a snap of the
// folder group, its thumbnails are drawn from the pictures, and a picture opens in the viewer.
#include <gtest/gtest.h>

#include <vector>

#include "browse_fixture.h"
#include "chat/im_agent.h"
#include "views/image_window.h"
#include "views/main_frame.h"

using namespace DuiLib;
using browse_test::BrowseTest;
using browse_test::RunUntil;

namespace {

class FrameBrowseTest : public BrowseTest {
 protected:
  void TearDown() override {
    frame_.reset();
    ReleaseIMAgent();
    BrowseTest::TearDown();
  }
  std::unique_ptr<CQORDemoFrame> frame_;
};

TEST_F(FrameBrowseTest, ADroppedFolderBecomesASnapWhoseThumbnailsShowAndOpenInTheViewer) {
  const std::string folder = PictureFolder("dropped", 6, 64);
  frame_ = std::make_unique<CQORDemoFrame>();
  ASSERT_NE(frame_->Create(0, "Tessaryn", WindowStyle::kFrame), 0u) << frame_->GetBuildError();
  frame_->ShowWindow(true, true);
  tree_ = dynamic_cast<CSnapTree*>(frame_->m_PaintManager.FindControl("SnapTree"));
  thumbs_ = dynamic_cast<CThumbList*>(frame_->m_PaintManager.FindControl("ThumbList"));
  ASSERT_NE(tree_, nullptr);
  ASSERT_NE(thumbs_, nullptr);
  ASSERT_TRUE(WaitIdle());

  // A file stands for its folder; only the first of the dropped paths counts.
  const std::vector<std::string> dropped = {folder + "/p100.png", work_.str()};
  bool handled = false;
  frame_->HandleMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&dropped), dropped.size(), handled);
  ASSERT_TRUE(WaitIdle());
  VNode* group = CSnapCenter::Instance()->GroupNamed(SnapText("HDisk"));
  VNode* snap = nullptr;
  int snaps = 0;
  for (VNode* c = group->child; c; c = c->next) {
    if (c->kind != VNODE_SNAP) continue;
    ++snaps;
    if (c->file && c->file->source == folder) snap = c;
  }
  ASSERT_NE(snap, nullptr) << "the dropped folder is a snap of the folder group";
  EXPECT_EQ(snaps, 1);

  tree_->ClickItem(tree_->ItemOf(snap));
  ASSERT_EQ(thumbs_->GetItemCount(), 5);  // one of the six lies in "sub"
  ASSERT_TRUE(RunUntil([&] { return PageDrawn(); }));
  int width = 0, height = 0;
  EXPECT_TRUE(thumbs_->GetItemOrigResolution(0, &width, &height));
  EXPECT_EQ(width, 64);

  thumbs_->OpenViewer(1, false);
  ASSERT_NE(thumbs_->Viewer(), nullptr);
  EXPECT_EQ(thumbs_->CurrentIndex(), 1);
}

}  // namespace
