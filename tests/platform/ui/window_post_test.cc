// Posting to windows from other threads while the user-interface thread delivers and closes
// them: every payload is either delivered once or freed once, never both, never lost. Runs in
// the ThreadSanitizer build.
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/qt/thumb_view.h"
#include "platform/ui/tree_ex.h"
#include "platform/ui/window.h"
#include "platform/ui/window_post.h"
#include "support/qt/run_until.h"

using namespace DuiLib;

namespace {

std::atomic<int> g_freed{0};
int delivered_total = 0;  // user-interface thread only

struct Payload {
  int thread;
  int serial;
};

void FreePayload(WPARAM wParam, LPARAM) {
  std::unique_ptr<Payload>(reinterpret_cast<Payload*>(wParam));
  g_freed.fetch_add(1);
}

class Receiver : public WindowImplBase {
 public:
  const char* GetWindowClassName() const override { return "PostWnd"; }
  std::string GetSkinFile() override { return "layout\\dlgbody.xml"; }
  std::unique_ptr<CControlUI> CreateControl(const char*) override { return std::make_unique<CControlUI>(); }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    if (msg == WM_USER) {
      std::unique_ptr<Payload> p(reinterpret_cast<Payload*>(wParam));
      // Messages of one poster arrive in the order posted.
      if (p->serial <= last[size_t(p->thread)]) out_of_order = true;
      last[size_t(p->thread)] = p->serial;
      ++delivered;
      ++delivered_total;
      handled = true;
    }
    return WindowImplBase::HandleMessage(msg, wParam, lParam, handled);
  }
  void Notify(TNotifyUI& msg) override {
    log.push_back(msg.sType + " " + std::to_string(msg.wParam));
    WindowImplBase::Notify(msg);
  }
  std::vector<std::string> log;
  std::vector<int> last = std::vector<int>(8, -1);
  int delivered = 0;
  bool out_of_order = false;
};

TEST(WindowPostTest, PostsFromWorkersAreDeliveredOrFreedWhileTheWindowCloses) {
  constexpr int kThreads = 4, kDeliverFirst = 2000;
  g_freed = 0;
  auto window = std::make_unique<Receiver>();
  HWND h = window->Create(0, "post", WindowStyle::kPopup);
  ASSERT_NE(h, 0u) << window->GetBuildError();

  // Each worker posts until a post is refused, so posting goes on while the window closes.
  std::atomic<int> attempts{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0;; ++i) {
        auto p = std::make_unique<Payload>(Payload{t, i});
        attempts.fetch_add(1);
        if (!PostMessage(h, WM_USER, WPARAM(p.release()), 0, FreePayload)) break;
      }
    });
  }
  ASSERT_TRUE(tess_test::RunUntil([&] { return window->delivered >= kDeliverFirst; }));
  bool out_of_order = window->out_of_order;
  window.reset();  // closes with posts still queued and more coming
  for (auto& w : workers) w.join();
  QCoreApplication::processEvents();

  EXPECT_FALSE(out_of_order);
  EXPECT_GE(delivered_total, kDeliverFirst);
  // Every payload was handled exactly once: delivered, or freed by the toolkit.
  EXPECT_EQ(delivered_total + g_freed.load(), attempts.load());
  EXPECT_GE(g_freed.load(), kThreads);  // at least each worker's refused post
  EXPECT_FALSE(IsWindow(h));
}

// A tree whose worker loads an item's children under the virtual root; the tree connects
// them when the worker says it is done.
class LoadingTree : public CTreeExUI {
 public:
  void OnPostBegLoadItem(CTreeItemUI* item) override {
    steps.push_back("begin");
    LockItem(item, true);
  }
  void OnPostLoadingItem(int percent) override { steps.push_back(std::to_string(percent)); }
  void OnPostEndLoadItem(CTreeItemUI* item) override {
    ConnectItem(GetVRoot(), item);
    LockItem(item, false);
    steps.push_back("end");
  }
  std::vector<std::string> steps;
};

class TreeWindow : public Receiver {
 public:
  std::unique_ptr<CControlUI> CreateControl(const char* name) override {
    if (std::string(name) != "MainDlg") return std::make_unique<CControlUI>();
    auto made = std::make_unique<LoadingTree>();
    tree = made.get();
    return made;
  }
  LoadingTree* tree = nullptr;
};

TEST(WindowPostTest, WorkerBuildsUnderTheVirtualRootAndTheTreeConnectsOnItsThread) {
  constexpr int kItems = 300;
  TreeWindow window;
  ASSERT_NE(window.Create(0, "tree", WindowStyle::kPopup), 0u) << window.GetBuildError();
  LoadingTree* tree = window.tree;
  ASSERT_NE(tree, nullptr);
  CTreeItemUI* snap = tree->AddItem("snap", nullptr);

  std::thread worker([&] {
    tree->UIThread_BegLoadItem(snap);
    CTreeItemUI* vroot = tree->GetVRoot();
    for (int i = 0; i < kItems; ++i) {
      CTreeItemUI* folder = tree->AddItem(("folder " + std::to_string(i)).c_str(), vroot, std::uintptr_t(i));
      tree->AddItem("inner", folder);
      if (i == kItems / 2) tree->UIThread_LoadingItem(50);
    }
    tree->UIThread_EndLoadItem(snap);
  });
  // The user-interface thread goes on with its own work meanwhile.
  EXPECT_TRUE(tess_test::RunUntil([&] {
    if (!snap->IsLocked()) tree->SelectItem(snap);
    return !tree->steps.empty() && tree->steps.back() == "end";
  }));
  worker.join();

  EXPECT_EQ(tree->steps, (std::vector<std::string>{"begin", "50", "end"}));
  ASSERT_EQ(snap->GetChildCount(), kItems);
  EXPECT_EQ(tree->GetVRoot()->GetChildCount(), 0);
  CTreeItemUI* last = snap->GetChild(kItems - 1);
  EXPECT_TRUE(last->IsConnected());
  EXPECT_EQ(last->GetLevel(), 1);
  EXPECT_EQ(last->GetChild(0)->GetLevel(), 2);
  EXPECT_TRUE(last->GetChild(0)->IsConnected());
  EXPECT_EQ(last->GetData(), std::uintptr_t(kItems - 1));
  EXPECT_FALSE(snap->IsLocked());

  // Taking the children out again hands them back to the virtual root, without rows.
  tree->DisconnectItem(snap);
  EXPECT_EQ(snap->GetChildCount(), 0);
  EXPECT_EQ(tree->GetVRoot()->GetChildCount(), kItems);
  EXPECT_FALSE(tree->GetVRoot()->GetChild(0)->IsConnected());
}

TEST(WindowPostTest, ThumbnailWorkerRacesItemChangesWithoutLosingAPicture) {
  // The window stays hidden: nothing paints, so only the grid's cache and loop meet the worker.
  tess_test::ThumbWindow window;
  ASSERT_NE(window.Create(0, "thumbs", WindowStyle::kPopup, {0, 0, 300, 300}), 0u) << window.GetBuildError();
  tess_test::ThumbView* view = window.view;
  ASSERT_NE(view, nullptr);
  int w = 0, h = 0;
  for (int round = 0; round < 40; ++round) {
    view->SetItemCount(60 + round);
    view->ReloadPictures();  // drops the cache while the worker may be loading into it
    view->PostRequest(0, 29);
    QCoreApplication::processEvents();
    EXPECT_LE(view->GetCachedCount(), 8);
    view->GetItemOrigResolution(round % 30, &w, &h);
    if (round % 7 == 0) view->Reclaim();
  }
  // The last request's loop ends with its last picture; the cache then holds the last eight.
  ASSERT_TRUE(tess_test::RunUntil([&] { return view->GetItemOrigResolution(29, &w, &h); }));
  EXPECT_EQ(view->GetCachedCount(), 8);
  EXPECT_EQ(h, 29);
  view->ReloadPictures();
  view->Quiesce();
  // Every picture made was released once or is still cached: none lost, none twice.
  EXPECT_EQ(view->released.load(), view->loads.load());
}

}  // namespace
