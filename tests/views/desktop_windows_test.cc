// The views' windows on a real X server with a window manager (desktop_windows_test.sh starts
// both): where the desktop puts the message box and the file dialogs, as the X server says.
#include <QFileDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "platform/os/app_folders.h"
#include "platform/ui/desktop_services.h"
#include "support/qt/ui_driver.h"
#include "support/temp_dir.h"
#include "support/x11/x_desktop.h"
#include "views/msg_box.h"

using namespace DuiLib;
using tess_test::XDesktop;

// Qt's X11 platform keeps a D-Bus connection whose last buffer libdbus never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

QPoint Centre(const XDesktop::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

class Frame : public WindowImplBase {
 public:
  const char* GetWindowClassName() const override { return "DesktopFrame"; }
  std::string GetSkinFile() override { return "layout\\dlgmsg.xml"; }
};

class DesktopWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desk_.Connected());
    ASSERT_TRUE(WaitFor([&] { return desk_.WindowManagerRuns(); }));
    ASSERT_NE(frame_.Create(0, "owner frame", WindowStyle::kFrame, {120, 90, 1020, 690}), 0u);
    frame_.ShowWindow(true, true);
    ASSERT_TRUE(WaitFor([&] { return desk_.Viewable(desk_.Find("owner frame")); }));
    MainFrameHwnd = frame_.GetHWND();
  }
  void TearDown() override { MainFrameHwnd = 0; }

  XDesktop::Rect FrameRect() { return desk_.Geometry(desk_.Find("owner frame")); }
  // The window of that title once the desktop has mapped and placed it (its client area: the
  // owner has no frame, and a dialog's title bar is the desktop's own).
  XDesktop::Rect MappedRect(const char* title) {
    XDesktop::Window w = 0;
    WaitFor([&] { return (w = desk_.Find(title)) && desk_.Viewable(w); });
    QTest::qWait(300);  // a window manager that places a window moves it right after mapping
    return desk_.Geometry(w);
  }

  XDesktop desk_;
  Frame frame_;
};

TEST_F(DesktopWindowsTest, MessageBoxAndFileDialogsSitCentredOnTheirOwner) {
  const QPoint owner = Centre(FrameRect());
  QPoint box, open, save;
  tess_test::WhenShown("MsgDlg", [&](QWidget* w) {
    box = Centre(MappedRect(w->windowTitle().toUtf8().constData()));
    tess_test::Click(w, "OK");
  });
  ShowMessageBox(0, frame_.GetHWND(), "centred on its owner");
  tess_test::WhenFileDialogShown([&](QFileDialog* d) {
    d->setWindowTitle("open dialog");
    open = Centre(MappedRect("open dialog"));
    tess_test::CancelFileDialog(d);
  });
  OpenFileDialog(frame_.GetHWND(), "Pictures\0*.jpg\0", "", false);
  tess_test::WhenFileDialogShown([&](QFileDialog* d) {
    d->setWindowTitle("save dialog");
    save = Centre(MappedRect("save dialog"));
    tess_test::CancelFileDialog(d);
  });
  SaveFileDialog(frame_.GetHWND(), "Text\0*.txt\0", "report.txt", true);
  for (const auto& [what, at] : {std::pair{"message box", box}, {"open dialog", open}, {"save dialog", save}})
    EXPECT_LE((at - owner).manhattanLength(), 2) << what << " at " << at.x() << "," << at.y() << ", owner at "
                                                  << owner.x() << "," << owner.y();
}

}  // namespace
