#pragma once
// A thumbnail view made the way the program's is: the grid, its item and image-cache
// callbacks, and a real loop worker that runs the image loop and yields to newer requests;
// with a window to hold it and a wait on the user-interface thread's events.
#include <QCoreApplication>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "netenginer/ui_looper.h"
#include "platform/ui/thumb_ex.h"
#include "platform/ui/window.h"
#include "support/qt/ui_driver.h"

namespace tess_test {

class ThumbView : public DuiLib::CThumbExUI,
                  public DuiLib::IListCallbackUI,
                  public DuiLib::IImageCacheCallbackUI,
                  public UIHandler {
 public:
  ThumbView() : worker_(100) {
    SetItemCallback(this);
    SetIImageCacheCallbackUI(this);
    worker_.handler = this;
    worker_.start();
  }
  ~ThumbView() override { worker_.stop(); }

  std::unique_ptr<DuiLib::ThumbImage> LoadImage(const char* path, int width, int height) override {
    auto image = std::make_unique<DuiLib::ThumbImage>();
    image->width = width / 2;
    image->height = height / 2;
    image->pixels.assign(size_t(image->width * image->height), 0xFF3366CCu);
    image->orig_width = 4000;
    image->orig_height = std::atoi(path + 4);  // "pic N"
    loads.fetch_add(1);
    return image;
  }
  void ReleaseImage(std::unique_ptr<DuiLib::ThumbImage> image) override {
    if (image) released.fetch_add(1);
  }
  void FillPaths(int first, int last, std::vector<std::string>* paths) override {
    for (int i = first; i <= last; ++i) paths->push_back(PathOf(i));
  }
  void PostRequest(std::uintptr_t first, std::uintptr_t last) override {
    TMSGArgs args{0, first, last};
    worker_.post(&args);
  }
  int GetLimit() override { return 8; }
  void GetItemText(DuiLib::CThumbExHelper& cell, int index) override { cell.SetText(PathOf(index).c_str()); }
  void GetItemImage(DuiLib::CThumbExHelper& cell, int index) override {
    cell.SetImage(PathOf(index).c_str(), GetCheck(index));
  }
  // Item i shows "pic <first + i>": lowering `first` puts a new picture on top, newest first.
  std::string PathOf(int index) const { return "pic " + std::to_string(first.load() + index); }
  std::atomic<int> first{0};
  int onmessage(std::uint32_t id, MsgParam p1, MsgParam p2) override {
    if (id == 2) return 0;  // Quiesce: everything posted before has run
    if (id == 1) {
      UIThread_ReclaimImages(reclaim_path.c_str());
      return 0;
    }
    UIThread_BeginImageLoop(p1, p2);
    while (!UIThread_EndImageLoop() && !worker_.pending()) UIThread_ProcessOneImage();
    return 0;
  }
  void Reclaim() {
    TMSGArgs args{1, 0, 0};
    worker_.post(&args);
  }
  // Returns once the worker has handled everything posted before.
  void Quiesce() {
    TMSGArgs args{2, 0, 0};
    worker_.send(&args);
  }

  std::atomic<int> loads{0}, released{0};
  std::string reclaim_path = "pic 0";  // written before posting message 1

 private:
  UILooper worker_;
};

class ThumbWindow : public DuiLib::WindowImplBase {
 public:
  const char* GetWindowClassName() const override { return "ThumbWnd"; }
  std::string GetSkinFile() override { return "layout\\dlgbody.xml"; }
  void Notify(DuiLib::TNotifyUI& msg) override {
    log.push_back(msg.sType + " " + std::to_string(msg.wParam));
    WindowImplBase::Notify(msg);
  }
  std::vector<std::string> log;
  std::unique_ptr<DuiLib::CControlUI> CreateControl(const char* name) override {
    if (std::string(name) != "MainDlg") return std::make_unique<DuiLib::CControlUI>();
    auto made = std::make_unique<ThumbView>();
    view = made.get();
    return made;
  }
  ThumbView* view = nullptr;
};


}  // namespace tess_test
