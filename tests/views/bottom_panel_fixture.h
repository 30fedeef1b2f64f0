#pragma once
// What the bottom panel's tests share: a small gallery on a loopback nginx with the test site's
// certificate pointed at it, the snap centre over a temp data folder with a listener that
// copies its folder-snap pushes, recording power-off hooks, and the panel itself.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue_ops.h"
#include "catalogue/snap_centre.h"
#include "engine_pump.h"
#include "platform/os/app_settings.h"
#include "platform/toolkit/skin_package.h"
#include "platform/ui/form_controls.h"
#include "support/nginx_server.h"
#include "support/qt/ui_driver.h"
#include "support/temp_dir.h"
#include "views/add_task_wnd.h"
#include "views/bottom_wnd.h"
#include "views/task_lists.h"
#include "webengine/engine_codes.h"
#include "webengine/search_fixture.h"

namespace tess_test {

// Pushes of the snap centre, with the folder text copied while it is valid.
class PushCopier : public IPushMessager {
 public:
  int push(int code, uintptr_t argument, void* object) override {
    if (code == PUSH_NEW_FOLDER_SNAP) folders.push_back({reinterpret_cast<const char*>(argument), object});
    return 0;
  }
  std::vector<std::pair<std::string, void*>> folders;
};

class BottomWndTest : public SearchFixture {
 protected:
  BottomWndTest() {
    std::string index, album;
    for (int p = 1; p <= kPictures; ++p) {
      std::string path = "pictures/" + std::to_string(p) + ".jpg";
      site_.Write(path, std::string(3000 + p, char('a' + p)));
      album += "<img src=\"" + path + "\">";
    }
    site_.Write("album-1-1.html", PaddedPage(album));
    site_.Write("list-1.html", PaddedPage("<a href=\"album-1-1.html\">album</a>"));
    site_.Write("index.html", PaddedPage("<a href=\"list-1.html\">list</a>"));
    nginx_ = std::make_unique<tess_test::NginxServer>(site_.path());
    InstallCertificate("w-FixtureGallery", "127.0.0.1:8080", "127.0.0.1:" + std::to_string(nginx_->port()));
    AppSettings = settings_;
    CSnapCenter* centre = CSnapCenter::Instance();
    centre->LoadAll();
    centre->listener = &pushes_;
    SetBottomPanelHooks({[this] { calls_.push_back("save"); }, [this] {
                           calls_.push_back("power off");
                           return 1;
                         }});
    panel_ = new CBottomWnd(0, 0, 405, 800, 700);
  }
  ~BottomWndTest() override {
    panel_->Close();
    QApplication::processEvents();  // the window's end deletes the panel
    qorrobot::instance()->DeleteBridge();
    CSnapCenter::Destroy();
  }

  // Adds a web task for the gallery through the dialog, as a click on "addweb" does.
  void AddTask(const std::string& entry) {
    CAddWebWnd dlg(panel_->GetHWND(), DuiLib::GetCenterWindowRect(panel_->GetHWND(), 501, 594));
    tess_test::WhenShown("AddWebDlg", [&](QWidget*) {
      auto* certs = dynamic_cast<DuiLib::CComboUI*>(dlg.m_PaintManager.FindControl("SelectCert"));
      for (int i = 0; i < certs->GetCount(); ++i)
        if (certs->GetItemText(i) == "w-FixtureGallery.xml") certs->SelectItem(i, true);
      dlg.m_PaintManager.FindControl("webentry")->SetText(entry);
      dlg.m_PaintManager.FindControl("OK")->Activate();
      if (dlg.GetResult() != DuiLib::IDOK) dlg.Close(DuiLib::IDCANCEL);
    });
    panel_->OnAddTaskDialog(dlg);
  }

  // Lets the engine run until `done` holds, the panel taking its events after each turn.
  bool RunUntil(const std::function<bool()>& done,
                std::source_location where = std::source_location::current()) {
    return RunEngineUntil(done, [this] { panel_->OnEngineEvents(); }, where);
  }

  TaskRecord* Task(int row) const { return panel_->GetTaskList()->GetTask(row); }
  bool Visible(const char* name) const { return panel_->m_PaintManager.FindControl(name)->IsVisible(); }
  bool Enabled(const char* name) const { return panel_->m_PaintManager.FindControl(name)->IsEnabled(); }
  VNode* FoldersGroup() const {
    return VNode_FindFirst(CSnapCenter::Instance()->root, GetGplText("HDisk"), 1, false);
  }

  static constexpr int kPictures = 4;
  tess_test::TempDir site_;
  std::unique_ptr<tess_test::NginxServer> nginx_;
  PushCopier pushes_;
  std::vector<std::string> calls_;
  CBottomWnd* panel_ = nullptr;
};

}  // namespace tess_test
