// The views' windows on a real X server with a window manager (desktop_windows_test.sh starts
// both): where the desktop puts the message box and the file dialogs, and the viewer's full
// screen under real clicks and keys, as the X server says.
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <string>

#include "platform/os/app_folders.h"
#include "platform/ui/desktop_services.h"
#include "support/picture_maker.h"
#include "support/qt/run_until.h"
#include "support/qt/ui_driver.h"
#include "support/screen/screen_driver.h"
#include "support/temp_dir.h"
#include "support/x11/x_desktop.h"
#include "views/image_window.h"
#include "views/msg_box.h"

using namespace DuiLib;
using tess_test::XDesktop;

// Qt's X11 platform keeps a D-Bus connection whose last buffer libdbus never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

QPoint Centre(const XDesktop::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// One picture for the viewer to show; no others to step to.
class OnePicture : public IStrIterator {
 public:
  explicit OnePicture(std::string path) : path_(std::move(path)) {}
  const char* Current() override { return path_.c_str(); }
  const char* Next() override { return nullptr; }
  const char* Prev() override { return nullptr; }
  const char* First() override { return path_.c_str(); }
  const char* Last() override { return path_.c_str(); }

 private:
  std::string path_;
};

class Frame : public WindowImplBase {
 public:
  const char* GetWindowClassName() const override { return "DesktopFrame"; }
  std::string GetSkinFile() override { return "layout\\dlgmsg.xml"; }
};

class DesktopWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desk_.Connected());
    ASSERT_TRUE(tess_test::RunUntil([&] { return desk_.WindowManagerRuns(); }));
    ASSERT_NE(frame_.Create(0, "owner frame", WindowStyle::kFrame, {120, 90, 1020, 690}), 0u);
    frame_.ShowWindow(true, true);
    ASSERT_TRUE(tess_test::RunUntil([&] { return desk_.Viewable(desk_.Find("owner frame")); }));
    MainFrameHwnd = frame_.GetHWND();
  }
  void TearDown() override { MainFrameHwnd = 0; }

  XDesktop::Rect FrameRect() { return desk_.Geometry(desk_.Find("owner frame")); }
  // The window of that title once the desktop has mapped, framed and placed it (its client
  // area: the owner has no frame, and a dialog's title bar is the desktop's own).
  // Qt must have heard of the placing, and of the focus the desktop gives a new window, too:
  // before that a click aimed through Qt's coordinates misses or only activates the window.
  XDesktop::Rect MappedRect(const char* title) {
    XDesktop::Window w = 0;
    auto qt_agrees = [&] {
      const XDesktop::Rect r = desk_.Geometry(w);
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle() == title)
          return top->isActiveWindow() && top->mapToGlobal(QPoint(0, 0)) == QPoint(r.x, r.y);
      return false;
    };
    EXPECT_TRUE(tess_test::RunUntil(
        [&] { return (w = desk_.Find(title)) && desk_.Viewable(w) && desk_.Placed(w) && qt_agrees(); }))
        << title << " is never placed by the window manager";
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

// In a viewer narrower than its tool row (a small main window gives one), each button of the
// row still takes the clicks on it: a click on the full-screen button makes the viewer cover
// the screen, and the restore button and Escape bring back its rectangle.
TEST_F(DesktopWindowsTest, ViewerFullScreenButtonRestoreButtonAndEscape) {
  tess_test::TempDir pictures;
  OnePicture one(pictures.Write("a.png", tess_test::MakePng(tess_test::PatternImage(400, 300, 3))).string());
  std::unique_ptr<CImageWindowUI> viewer = CreateImageWindow(frame_.GetHWND(), {200, 150, 800, 600}, &one, false);
  ASSERT_NE(viewer, nullptr);
  const XDesktop::Rect shown = MappedRect("ImageWindow");
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const XDesktop::Rect full{screen.x(), screen.y(), screen.width(), screen.height()};
  QWidget* window = tess_test::FindTopWindow("ImageWindow");
  ASSERT_NE(window, nullptr);
  const XDesktop::Window id = desk_.Find("ImageWindow");
  auto geometry_becomes = [&](const XDesktop::Rect& want) {
    tess_test::RunUntil([&] { return desk_.Geometry(id) == want; });
    return desk_.Geometry(id);
  };
  // The pointer comes into the top band, which shows the tool row, and clicks the button.
  auto click = [&](const char* control) {
    const XDesktop::Rect now = desk_.Geometry(id);
    ASSERT_TRUE(tess_test::MovePointer({now.x + now.width / 2, now.y + 40}));
    QWidget* button = tess_test::FindControlWidget(window, control);
    ASSERT_NE(button, nullptr) << control;
    ASSERT_TRUE(tess_test::RunUntil([&] { return button->isVisible(); })) << control << " never shows";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);  // the row laid out as shown
    // Each shown button of the row lies clear of the others, so that a click on it is its own.
    QRect taken;
    for (QWidget* c : button->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!c->isVisible() || c->objectName().isEmpty()) continue;
      EXPECT_FALSE(taken.intersects(c->geometry())) << c->objectName().toStdString() << " lies over the button before it";
      taken = c->geometry();
    }
    ASSERT_TRUE(tess_test::ClickAt(button->mapToGlobal(button->rect().center())));
  };

  click("maxXbtn");
  EXPECT_EQ(geometry_becomes(full), full) << "after the full-screen button";
  EXPECT_TRUE(viewer->IsMaxWindow());
  click("restoreXbtn");
  EXPECT_EQ(geometry_becomes(shown), shown) << "after the restore button";
  click("maxXbtn");
  ASSERT_EQ(geometry_becomes(full), full);
  ASSERT_TRUE(tess_test::PressKeys({"Escape"}));
  EXPECT_EQ(geometry_becomes(shown), shown) << "after Escape";
  EXPECT_TRUE(desk_.Viewable(id));
}

}  // namespace
