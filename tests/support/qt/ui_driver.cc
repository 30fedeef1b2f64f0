#include "support/qt/ui_driver.h"

#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/resource_zip.h"
#include "platform/toolkit/skin_package.h"
#include "platform/ui/paint_manager.h"
#include "support/archive_maker.h"

namespace tess_test {

bool LoadBuiltSkin() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  size_t size = 0;
  auto package = LoadSkinPackageFrom((exe.parent_path() / "default.res").string(), &size);
  if (!package || !DuiLib::CPaintManagerUI::SetResourceZip(package.get(), size)) return false;
  return CPacketUI::instance(kTextTableEntry);
}

void UseSkinEntries(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string zip = MakeZip(entries);
  ASSERT_TRUE(DuiLib::CPaintManagerUI::SetResourceZip(zip.data(), zip.size()));
  CPacketUI::instance(kTextTableEntry);
}

QWidget* FindTopWindow(const char* class_name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == class_name) return w;
  return nullptr;
}

QWidget* FindControlWidget(QWidget* window, const char* name) {
  return window ? window->findChild<QWidget*>(name) : nullptr;
}

void WhenShown(const char* class_name, std::function<void(QWidget*)> step) {
  std::string name = class_name;
  // Polls from the event loop itself: the step runs on the first turn that finds the window.
  auto* poll = new QTimer(QApplication::instance());
  QObject::connect(poll, &QTimer::timeout, [poll, name, step] {
    QWidget* window = FindTopWindow(name.c_str());
    if (!window) return;
    poll->stop();
    poll->deleteLater();
    step(window);
  });
  poll->start(0);
}

namespace {

// The window laid out and active, as it is for a user before the first click.
void MakeReady(QWidget* window) {
  if (!window->isActiveWindow()) {
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << "the window never became active";
  }
  if (window->layout()) window->layout()->activate();
}

}  // namespace

void Click(QWidget* window, const char* control) {
  QWidget* w = FindControlWidget(window, control);
  ASSERT_NE(w, nullptr) << control;
  MakeReady(window);
  // Near the left edge: where a check box or option has its mark, inside any button.
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(std::min(8, w->width() / 2), w->height() / 2));
}

void Type(QWidget* window, const char* control, const std::string& text) {
  auto* edit = qobject_cast<QLineEdit*>(FindControlWidget(window, control));
  ASSERT_NE(edit, nullptr) << control;
  MakeReady(window);
  QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
  edit->end(false);
  QTest::keyClicks(edit, QString::fromUtf8(text.c_str()));
}

}  // namespace tess_test
