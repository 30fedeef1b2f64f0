#include "support/qt/ui_driver.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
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

namespace {

// Runs `step` on the first turn of the event loop (a modal run) that finds `find` answering.
template <typename W>
void WhenFound(std::function<W*()> find, std::function<void(W*)> step) {
  auto* poll = new QTimer(QApplication::instance());
  QObject::connect(poll, &QTimer::timeout, [poll, find, step] {
    W* window = find();
    if (!window) return;
    poll->stop();
    poll->deleteLater();
    QPointer<W> shown = window;
    step(window);
    // A step stopped by a failed assertion leaves its window up; its modal run would never end.
    if (::testing::Test::HasFatalFailure() && shown && shown->isVisible()) shown->close();
  });
  poll->start(0);
}

}  // namespace

void WhenShown(const char* class_name, std::function<void(QWidget*)> step) {
  std::string name = class_name;
  WhenFound<QWidget>([name] { return FindTopWindow(name.c_str()); }, std::move(step));
}

void WhenFileDialogShown(std::function<void(QFileDialog*)> step) {
  WhenFound<QFileDialog>(
      [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return dialog && dialog->isVisible() ? dialog : nullptr;
      },
      std::move(step));
}

namespace {

// The window laid out and active, as it is for a user before the first click.
void MakeReady(QWidget* window) {
  if (!window->isActiveWindow()) {
    window->activateWindow();
    // Waited for at the widgets' level: a dialog's own window reads as active as soon as the
    // window it belongs to is, before the activation has arrived and focus can go into it.
    EXPECT_TRUE(QTest::qWaitFor([window] { return window->isActiveWindow(); })) << "the window never became active";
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

namespace {

QLineEdit* FileNameBox(QFileDialog* dialog) {
  auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  EXPECT_NE(edit, nullptr) << "the file dialog has no name box";
  return edit;
}

void PressFileDialogButton(QFileDialog* dialog, QDialogButtonBox::StandardButton which) {
  auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
  QPushButton* button = box ? box->button(which) : nullptr;
  if (!button || !button->isEnabled()) {
    // Left open, the dialog would hold the test in its modal run for ever.
    ADD_FAILURE() << "the file dialog's button is missing or disabled; its name box shows "
                  << FileNameShown(dialog);
    dialog->reject();
    return;
  }
  MakeReady(dialog);
  QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

void ChooseFile(QFileDialog* dialog, const std::string& name) {
  QLineEdit* edit = FileNameBox(dialog);
  ASSERT_NE(edit, nullptr);
  MakeReady(dialog);
  // Clicked into first, so the dialog takes the typed text over what its list had selected.
  QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
  // Set whole rather than typed key by key: the name box's completer would pop up over it.
  edit->setText(QString::fromStdString(name));
  PressFileDialogButton(dialog, dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                                 : QDialogButtonBox::Open);
}

std::string FileNameShown(QFileDialog* dialog) {
  QLineEdit* edit = FileNameBox(dialog);
  return edit ? edit->text().toStdString() : std::string();
}

void CancelFileDialog(QFileDialog* dialog) { PressFileDialogButton(dialog, QDialogButtonBox::Cancel); }

}  // namespace tess_test
