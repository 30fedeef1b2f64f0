#include "support/qt/ui_driver.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/resource_zip.h"
#include "platform/toolkit/skin_package.h"
#include "support/built_skin.h"
#include "platform/ui/paint_manager.h"
#include "support/archive_maker.h"

namespace tess_test {

namespace {

bool g_skin_replaced = false;

}  // namespace

bool LoadBuiltSkin() {
  size_t size = 0;
  auto package = ReadBuiltSkin(&size);
  if (!package || !DuiLib::CPaintManagerUI::SetResourceZip(package.get(), size)) return false;
  g_skin_replaced = false;
  return CPacketUI::instance(kTextTableEntry);
}

void RestoreBuiltSkin() {
  if (g_skin_replaced) LoadBuiltSkin();
}

void UseSkinEntries(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string zip = MakeZip(entries);
  g_skin_replaced = true;
  ASSERT_TRUE(DuiLib::CPaintManagerUI::SetResourceZip(zip.data(), zip.size()));
  CPacketUI::instance(kTextTableEntry);
}

void UseBuiltSkinWithout(const std::string& name) {
  size_t size = 0;
  auto package = ReadBuiltSkin(&size);
  ASSERT_TRUE(package);
  std::vector<std::pair<std::string, std::string>> entries;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  ASSERT_EQ(archive_read_open_memory(a, package.get(), size), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string bytes;
    char buf[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    if (archive_entry_pathname(entry) != name) entries.emplace_back(archive_entry_pathname(entry), bytes);
  }
  archive_read_free(a);
  UseSkinEntries(entries);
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

// How long the driver waits for a window to show, to become active or to be answered before
// it fails the test: far beyond what a loaded machine needs, well inside CTest's timeout.
constexpr int kDeadlineMs = 60000;

std::string CurrentTestName() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test ? std::string(test->test_suite_name()) + "." + test->name() : "no test";
}

// The steps still waiting for their window: each one's poll timer, with what it waits for.
std::map<QTimer*, std::string>& PendingSteps() {
  static std::map<QTimer*, std::string> steps;
  return steps;
}

void DropStep(QTimer* poll) {
  PendingSteps().erase(poll);
  poll->stop();
  poll->deleteLater();
}

// A step must run within the test that scheduled it: one left over would run in a later test
// over the locals of this one.
class StepsEndWithTheirTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    while (!PendingSteps().empty()) {
      auto [poll, what] = *PendingSteps().begin();
      DropStep(poll);
      ADD_FAILURE() << "the step for " << what << " never ran: none showed during the test";
    }
  }
};

// Fails the test when a modal window stays up unanswered, and closes the window, so that its
// modal run ends. One that still stands a deadline later cannot be closed: the program stops.
class ModalGuard : public QObject {
 public:
  explicit ModalGuard(QObject* app) : QObject(app) {
    app->installEventFilter(this);
    check_.setInterval(500);
    connect(&check_, &QTimer::timeout, this, &ModalGuard::Check);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* window = qobject_cast<QWidget*>(watched);
    if (!window || !window->isWindow() || !window->isModal()) return false;
    std::erase_if(up_, [window](const Up& u) { return u.window == window; });
    up_.push_back({window, QDeadlineTimer(kDeadlineMs), false});
    check_.start();
    return false;
  }

 private:
  struct Up {
    QPointer<QWidget> window;
    QDeadlineTimer deadline;
    bool closing;
  };

  void Check() {
    std::erase_if(up_, [](const Up& u) { return !u.window || !u.window->isVisible(); });
    std::vector<QPointer<QWidget>> overdue;
    for (Up& u : up_) {
      if (!u.deadline.hasExpired()) continue;
      std::string name = u.window->objectName().toStdString();
      if (u.closing) {
        std::fprintf(stderr, "%s: the modal %s window would not close\n", CurrentTestName().c_str(), name.c_str());
        std::abort();
      }
      ADD_FAILURE() << "the modal " << name << " window was left up " << kDeadlineMs / 1000 << " s: nothing answered it";
      // Closed once the list is walked: closing may show another window.
      u.closing = true;
      u.deadline = QDeadlineTimer(kDeadlineMs);
      overdue.push_back(u.window);
    }
    for (const QPointer<QWidget>& window : overdue)
      if (window) window->close();
    if (up_.empty()) check_.stop();
  }

  QTimer check_;
  std::vector<Up> up_;
};

// Runs `step` on the first turn of the event loop (a modal run) that finds `find` answering.
template <typename W>
void WhenFound(std::string what, std::function<W*()> find, std::function<void(W*)> step) {
  auto* poll = new QTimer(QApplication::instance());
  PendingSteps()[poll] = what;
  QDeadlineTimer deadline(kDeadlineMs);
  QObject::connect(poll, &QTimer::timeout, [poll, what, deadline, find, step] {
    W* window = find();
    if (!window && !deadline.hasExpired()) return;
    DropStep(poll);
    if (!window) {
      ADD_FAILURE() << "no " << what << " showed within " << kDeadlineMs / 1000 << " s";
      return;
    }
    QPointer<W> shown = window;
    step(window);
    // A step stopped by a failed assertion leaves its window up; its modal run would never end.
    if (::testing::Test::HasFatalFailure() && shown && shown->isVisible()) shown->close();
  });
  poll->start(0);
}

}  // namespace

void GuardWindowTests() {
  static bool guarded = false;
  if (guarded || !QApplication::instance()) return;
  guarded = true;
  ::testing::UnitTest::GetInstance()->listeners().Append(new StepsEndWithTheirTest);  // gtest owns it
  new ModalGuard(QApplication::instance());  // goes with the application
}

void WhenShown(const char* class_name, std::function<void(QWidget*)> step) {
  std::string name = class_name;
  WhenFound<QWidget>("window " + name, [name] { return FindTopWindow(name.c_str()); }, std::move(step));
}

void WhenFileDialogShown(std::function<void(QFileDialog*)> step) {
  WhenFound<QFileDialog>(
      "file dialog",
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
    EXPECT_TRUE(QTest::qWaitFor([window] { return window->isActiveWindow(); }, kDeadlineMs)) << "the window never became active";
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

bool TypeAtFocus(QWidget* window, const std::string& text, Qt::Key key) {
  MakeReady(window);
  QWidget* focus = QApplication::focusWidget();
  if (!focus || focus->window() != window) return false;
  if (!text.empty()) QTest::keyClicks(focus, QString::fromUtf8(text.c_str()));
  if (key != Qt::Key_unknown) QTest::keyClick(focus, key);
  return true;
}

std::string FocusedControl() {
  QWidget* focus = QApplication::focusWidget();
  return focus ? focus->objectName().toStdString() : std::string();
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
