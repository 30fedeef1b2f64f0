// Posting to windows from other threads while the user-interface thread delivers and closes
// them: every payload is either delivered once or freed once, never both, never lost. Runs in
// the ThreadSanitizer build.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ui/window.h"
#include "platform/ui/window_post.h"

using namespace DuiLib;

namespace {

std::atomic<int> g_freed{0};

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
      handled = true;
    }
    return WindowImplBase::HandleMessage(msg, wParam, lParam, handled);
  }
  std::vector<int> last = std::vector<int>(8, -1);
  int delivered = 0;
  bool out_of_order = false;
};

TEST(WindowPostTest, PostsFromWorkersAreDeliveredOrFreedWhileTheWindowCloses) {
  constexpr int kThreads = 4, kPosts = 2000;
  g_freed = 0;
  auto window = std::make_unique<Receiver>();
  HWND h = window->Create(0, "post", WindowStyle::kPopup);
  ASSERT_NE(h, 0u) << window->GetBuildError();

  std::atomic<int> refused{0};
  std::atomic<int> posted{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        auto p = std::make_unique<Payload>(Payload{t, i});
        if (PostMessage(h, WM_USER, WPARAM(p.release()), 0, FreePayload)) posted.fetch_add(1);
        else refused.fetch_add(1);
      }
    });
  }
  // Deliver for a while, then close the window while the workers still post.
  while (posted.load() < kThreads * kPosts / 2) QCoreApplication::processEvents();
  int delivered = window->delivered;
  bool out_of_order = window->out_of_order;
  window.reset();
  for (auto& w : workers) w.join();
  QCoreApplication::processEvents();

  EXPECT_FALSE(out_of_order);
  EXPECT_GT(delivered, 0);
  EXPECT_EQ(delivered + g_freed.load(), kThreads * kPosts);
  EXPECT_EQ(refused.load() + posted.load(), kThreads * kPosts);
  EXPECT_FALSE(IsWindow(h));
}

}  // namespace
