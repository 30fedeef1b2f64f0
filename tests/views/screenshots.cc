// Shows the dialogs and panels as real windows on the X display the caller gives (an Xvfb
// started by screenshots.sh), grabs each from the X server into a PNG, and checks that the
// window is mapped at its layout's size and that its texts were drawn. The bottom panel is
// grabbed while a real task runs against a loopback gallery.
// Each window is a test of its own.
// Usage: ui_screenshots [gtest options] <output folder> <scratch folder>
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/qt/ui_driver.h"
#include "support/screen/screen_driver.h"
#include "support/screen/screenshot_folders.h"
#include "support/x11/x_desktop.h"
#include "views/add_rule_wnd.h"
#include "platform/os/app_folders.h"
#include "views/add_task_wnd.h"
#include "views/bottom_wnd.h"
#include "catalogue/snap_centre.h"
#include "views/fold_dlg.h"
#include "views/left_wnd.h"
#include "views/snap_dialogs.h"
#include "views/snap_tree.h"
#include "views/task_lists.h"
#include "webengine/task_registry.h"
#include "views/msg_box.h"
#include "views/rename_wnd.h"
#include "views/bottom_panel_fixture.h"

using namespace DuiLib;
using tess_test::Check;

namespace {

// The X server's own view of the window: mapped, and how large.
void CheckMapped(QWidget* window, const std::string& name, int width, int height) {
  tess_test::XDesktop desk;
  const tess_test::XDesktop::Window id = window->winId();
  const tess_test::XDesktop::Rect at = desk.Geometry(id);
  Check(desk.Viewable(id), name + " is mapped");
  Check(at.width == width && at.height == height,
        name + " is " + std::to_string(width) + "x" + std::to_string(height) + " (X says " +
            std::to_string(at.width) + "x" + std::to_string(at.height) + ")");
}

// Pixels of `area` that stand out from its most common colour: the strokes of its text.
int InkPixels(const QImage& shot, const QRect& area) {
  std::map<QRgb, int> counts;
  QRect r = area.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[shot.pixel(x, y)];
  if (counts.empty()) return 0;
  QRgb ground = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  int ink = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      QRgb p = shot.pixel(x, y);
      int d = std::abs(qRed(p) - qRed(ground)) + std::abs(qGreen(p) - qGreen(ground)) + std::abs(qBlue(p) - qBlue(ground));
      if (d > 96) ++ink;
    }
  }
  return ink;
}

// Grabs the window from the X server, saves it and checks each texted widget shows ink.
QImage Shoot(QWidget* window, const std::string& name, int width, int height, const std::string& folder) {
  QImage shot = tess_test::GrabWindow(window);
  CheckMapped(window, name, width, height);
  tess_test::SaveShot(shot, folder, name);
  int texts = 0;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    else if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
    else if (auto* t = qobject_cast<QTreeWidget*>(w); t && t->topLevelItemCount()) text = t->topLevelItem(0)->text(0);
    if (text.isEmpty() || !w->isVisible()) continue;
    QRect area(w->mapTo(window, QPoint(0, 0)), w->size());
    int ink = InkPixels(shot, area);
    ++texts;
    Check(ink >= 6, name + ": \"" + text.toStdString() + "\" drawn (" + std::to_string(ink) + " ink pixels)");
  }
  Check(texts >= 2, name + " has texts to check");
  return shot;
}

// Runs `dialog` modally; the step grabs it once it shows, then closes it.
void WhenShownShoot(const char* cls, const std::string& name, int w, int h, const std::string& folder,
                    std::function<void(QWidget*)> prepare = nullptr) {
  tess_test::WhenShown(cls, [=](QWidget* window) {
    if (prepare) prepare(window);
    Shoot(window, name, w, h, folder);
    window->close();
  });
}

// The bottom panel's test fixture, used outside a test: a task added through the add-task
// dialog runs against the loopback gallery and the panel is grabbed in the middle of it.
class BottomPanelRun : public tess_test::BottomWndTest {
 public:
  void TestBody() override {}

  void Grab(const std::string& folder) {
    panel_->ShowAt(100, 500, 900, 795);
    AddTask(nginx_->Url("/index.html"));
    Check(panel_->GetTaskList()->GetTaskCount() == 1, "bottom_panel: the dialog queued the task");
    panel_->OnStart();
    const std::string site = nginx_->Url("/");
    // The engine's lines about the gallery in the log while the task still runs. One tick may
    // bring a whole page with its pictures, and the log keeps its last ten lines only, so the
    // wait asks for any line naming the gallery, not for the page's own.
    auto shows_run = [&] {
      int lines = 0;
      bool names_site = false;
      for (int r = 0; r < CSearchList::kLines; ++r) {
        std::string line = panel_->GetSearchList()->LineOfRow(r);
        lines += line.empty() ? 0 : 1;
        names_site = names_site || line.find(site) != std::string::npos;
      }
      return names_site && lines >= 2;
    };
    bool mid_run = RunUntil([&] { return shows_run() && Task(0)->state == TASKSTATE_RUNNING; });
    Check(mid_run, "bottom_panel: the log shows the engine's lines about the gallery mid-run");
    QWidget* host = panel_->m_PaintManager.GetPaintDC();
    QImage shot = Shoot(host->window(), "bottom_panel", 800, 295, folder);
    Check(Task(0)->state == TASKSTATE_RUNNING, "bottom_panel: grabbed while the task runs");

    // Every line the log draws came from the engine: it names the gallery, counts down or is
    // one of the engine's banners.
    QTreeWidget* tree = panel_->GetSearchList()->GetListWidget();
    const QString countdown = QString::fromUtf8("本次搜索倒计时");
    const QString banner = QString::fromUtf8("======||");
    int lines = 0;
    for (int r = 0; r < tree->topLevelItemCount(); ++r) {
      QTreeWidgetItem* item = tree->topLevelItem(r);
      QString text = item->text(0);
      if (text.isEmpty()) continue;
      ++lines;
      std::string line = text.toStdString();
      // The gallery's port is picked at random, so no staged line can name it.
      bool engine = line.find(site) != std::string::npos || text.startsWith(countdown) || text.startsWith(banner);
      Check(engine && line == panel_->GetSearchList()->LineOfRow(r), "bottom_panel: log line \"" + line + "\" is the engine's");
      QRect area = tree->visualItemRect(item).translated(tree->viewport()->mapTo(host->window(), QPoint(0, 0)));
      int ink = InkPixels(shot, area);
      Check(ink >= 6, "bottom_panel: log line " + std::to_string(r) + " drawn (" + std::to_string(ink) + " ink pixels)");
    }
    Check(lines >= 2, "bottom_panel: the log has the engine's lines");
    Check(RunUntil([] { return qorrobot::instance()->bridge() == nullptr; }), "bottom_panel: the task ran to its end");
  }
};

// Each window is a test of its own, shot on the caller's display.
TEST(Screenshots, MessageBox) {
  WhenShownShoot("MsgDlg", "message_box", 369, 115, tess_test::ShotFolder());
  ShowMessageBox(1, 0, "Delete the 12 checked pictures? They go to the Trash.");
}

TEST(Screenshots, RenameDialog) {
  WhenShownShoot("RenameDlg", "rename_dialog", 367, 433, tess_test::ShotFolder(), [](QWidget* window) {
    tess_test::Type(window, "freplace2", "IMG_");
    tess_test::Type(window, "freplace3", "summer_");
  });
  CRenameWnd rename(0, GetCenterWindowRect(0, 367, 433));
  rename.ShowModal();
}

// A small photo tree in the scratch folder for the folder dialogs to show.
std::string Photos() {
  const std::string photos = tess_test::ScratchFolder() + "/photos";
  std::filesystem::create_directories(photos + "/2024/summer");
  std::filesystem::create_directories(photos + "/2023");
  return photos;
}

TEST(Screenshots, FolderChooser) {
  ShellPlaces places;
  places.drives = {{tess_test::ScratchFolder(), kDriveFixed}};
  places.places = {{"Desktop", Photos()}};
  CQFoldDlg fold(0, GetCenterWindowRect(0, 371, 480), places);
  WhenShownShoot("FoldDlg", "folder_chooser", 371, 480, tess_test::ShotFolder(), [&fold](QWidget*) {
    QShellTree* tree = fold.GetTree();
    CTreeItemUI* drive = tree->GetRootItem(0)->GetChild(0);
    tree->ClickExpander(drive);
    tree->ClickItem(drive);
  });
  fold.ShowModal();
}

// The add-task dialogs, each at its layout's size.
TEST(Screenshots, AddTaskDialogs) {
  struct AddTask {
    const char* cls;
    const char* file;
    int w, h;
  };
  for (const AddTask& d : {AddTask{"AddWebDlg", "add_web_dialog", 501, 594}, {"AddBbsDlg", "add_forum_dialog", 501, 614},
                           {"AddRuleDlg", "add_rule_dialog", 501, 774}, {"AddUserDlg", "add_login_dialog", 501, 760},
                           {"AddPageDlg", "add_page_dialog", 501, 594}, {"AddFileDlg", "add_folder_dialog", 501, 594}}) {
    RECT rc = GetCenterWindowRect(0, d.w, d.h);
    std::unique_ptr<CAddWebWnd> dlg;
    std::string cls = d.cls;
    if (cls == "AddWebDlg") dlg = std::make_unique<CAddWebWnd>(0, rc);
    else if (cls == "AddBbsDlg") dlg = std::make_unique<CAddBbsWnd>(0, rc);
    else if (cls == "AddRuleDlg") dlg = std::make_unique<CAddRuleWnd>(0, rc);
    else if (cls == "AddUserDlg") dlg = std::make_unique<CAddUserWnd>(0, rc);
    else if (cls == "AddPageDlg") dlg = std::make_unique<CAddPageWnd>(0, rc);
    else dlg = std::make_unique<CAddFileWnd>(0, rc);
    WhenShownShoot(d.cls, d.file, d.w, d.h, tess_test::ShotFolder(), [](QWidget* window) {
      tess_test::Type(window, "webentry", "http://pictures.example/gallery/(1*).html");
    });
    dlg->ShowModal();
  }
}

// The snap commands' dialogs.
TEST(Screenshots, SnapDialogs) {
  const std::string& out = tess_test::ShotFolder();
  CQInputDlg input(0, GetCenterWindowRect(0, 369, 115));
  input.text = "Summer 2024";
  WhenShownShoot("InputDlg", "input_dialog", 369, 115, out);
  input.ShowModal();
  CDirectWnd direct(0, GetCenterWindowRect(0, 400, 250), Photos());
  WhenShownShoot("DirectDlg", "redirect_dialog", 400, 250, out);
  direct.ShowModal();
  CGalleryWnd gallery(0, GetCenterWindowRect(0, 400, 234));
  WhenShownShoot("GalleryDlg", "gallery_dialog", 400, 234, out, [&gallery](QWidget*) { gallery.UseSavePath("/tmp/holiday"); });
  gallery.ShowModal();
  CEncryptWnd encrypt(0, GetCenterWindowRect(0, 400, 250));
  WhenShownShoot("EncryptDlg", "encrypt_dialog", 400, 250, out, [](QWidget* window) { tess_test::Type(window, "usr", "ann"); });
  encrypt.ShowModal();
  CSearchWnd search(0, GetCenterWindowRect(0, 367, 431));
  WhenShownShoot("SearchDlg", "search_dialog", 367, 431, out, [](QWidget* window) { tess_test::Type(window, "fuzzyname", "beach sunset"); });
  search.ShowModal();
}

// The left panel slid out with the snap tree of a fresh data folder.
TEST(Screenshots, LeftPanel) {
  UseDataFolder(tess_test::ScratchFolder() + "/data");
  auto* left = new CLeftWnd({50, 100, 345, 700}, 0);
  left->SlideIn({50, 100, 345, 700});
  Check(tess_test::RunUntil([left] { return left->Popup().shown() && left->GetWindowRect().width() == 295; }),
        "left_panel slides out to its full width");
  left->GetSnapTree()->Expand(left->GetSnapTree()->GetRootItem(0), true);
  Shoot(left->m_PaintManager.GetPaintDC()->window(), "left_panel", 295, 600, tess_test::ShotFolder());
  left->Close();
  QCoreApplication::processEvents();
  CSnapCenter::Destroy();
}

TEST(Screenshots, BottomPanelWhileATaskRuns) {
  BottomPanelRun run;
  run.Grab(tess_test::ShotFolder());
}

}  // namespace
