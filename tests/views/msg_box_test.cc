// The message box as the views use it, built from the shipped skin.
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "platform/os/app_folders.h"
#include "support/qt/ui_driver.h"
#include "views/msg_box.h"

using namespace DuiLib;

namespace {

struct Shown {
  bool hint = false, question = false, error = false;
  std::string text;
  bool plain = false;  // shown as characters, never read as markup
  QRect geometry;
};

// Reads which of the three icons is visible, the message label's text and whether it is plain
// text, and the box's geometry, all while the box is open.
Shown Look(QWidget* box) {
  Shown s;
  s.hint = tess_test::FindControlWidget(box, "hint")->isVisible();
  s.question = tess_test::FindControlWidget(box, "question")->isVisible();
  s.error = tess_test::FindControlWidget(box, "error")->isVisible();
  auto* label = qobject_cast<QLabel*>(tess_test::FindControlWidget(box, "editSearch"));
  s.text = label->text().toStdString();
  s.plain = label->textFormat() == Qt::PlainText;
  s.geometry = box->geometry();
  return s;
}

TEST(MsgBoxTest, EachKindShowsItsIconAndTheTextAndOkGivesOne) {
  struct Case {
    int kind;
    bool hint, question, error;
  } cases[] = {{0, true, false, false}, {1, false, true, false}, {2, false, false, true},
               {7, false, false, true}, {-1, false, false, true}};  // an unknown kind is shown as an error
  // Kinds 0, 1 and 2 each show a single icon; 7 and -1 lie outside those and fall back to the
  // error icon.
  for (const Case& c : cases) {
    Shown seen;
    // The handler runs once the box appears. ShowMessageBox returns only after the handler's OK
    // click closes the box, so `seen` is filled before it is checked.
    tess_test::WhenShown("MsgDlg", [&](QWidget* box) {
      seen = Look(box);
      tess_test::Click(box, "OK");
    });
    EXPECT_EQ(ShowMessageBox(c.kind, 0, "Three snaps could not be updated."), 1) << c.kind;
    EXPECT_EQ(seen.hint, c.hint) << c.kind;
    EXPECT_EQ(seen.question, c.question) << c.kind;
    EXPECT_EQ(seen.error, c.error) << c.kind;
    EXPECT_EQ(seen.text, "Three snaps could not be updated.");
    // After OK, the box window is gone and not merely hidden.
    EXPECT_EQ(tess_test::FindTopWindow("MsgDlg"), nullptr);
  }
}

TEST(MsgBoxTest, QuestionClosedOtherwiseThanOkDoesNotRunTheAction) {
  // These are three ways to close the box without pressing OK: the close button, a plain close,
  // and Escape.
  std::function<void(QWidget*)> closers[] = {
      [](QWidget* box) { tess_test::Click(box, "closebtn"); },
      [](QWidget* box) { box->close(); },
      [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); },
  };
  for (auto& close : closers) {
    tess_test::WhenShown("MsgDlg", close);
    int deleted = 0;
    // This follows a caller's pattern, where the action runs only when the result is 1.
    if (ShowMessageBox(1, 0, "Delete the checked pictures?") == 1) ++deleted;
    EXPECT_EQ(deleted, 0);
  }
}

TEST(MsgBoxTest, EnterPressesOkAndEscapeCloses) {
  for (auto [key, result] : {std::pair{Qt::Key_Return, 1}, {Qt::Key_Enter, 1}, {Qt::Key_Escape, 0}}) {
    std::string focused;
    tess_test::WhenShown("MsgDlg", [&, key = key](QWidget* box) {
      tess_test::TypeAtFocus(box, "");
      // Focus is read before the key press, so every case also checks that OK holds the first
      // focus.
      focused = tess_test::FocusedControl();
      tess_test::TypeAtFocus(box, "", key);
    });
    EXPECT_EQ(ShowMessageBox(1, 0, "Delete the checked pictures?") == 1, result == 1) << key;
    EXPECT_EQ(focused, "OK");
  }
}

TEST(MsgBoxTest, TextIsShownAsItStandsNeverAsFormatOrMarkup) {
  Shown seen;
  tess_test::WhenShown("MsgDlg", [&](QWidget* box) {
    seen = Look(box);
    tess_test::Click(box, "OK");
  });
  // The percent signs and tags would change the text if it were formatted or read as markup.
  ShowMessageBox(2, 0, "100% <b>%s%n</b> failed");
  EXPECT_EQ(seen.text, "100% <b>%s%n</b> failed");
  EXPECT_TRUE(seen.plain);
}

TEST(MsgBoxTest, BoxWithoutParentIsCentredOnTheMainFrame) {
  class Frame : public WindowImplBase {
   public:
    const char* GetWindowClassName() const override { return "TestFrame"; }
    std::string GetSkinFile() override { return "layout\\dlgmsg.xml"; }
  } frame;
  ASSERT_NE(frame.Create(0, "frame", WindowStyle::kFrame, {200, 100, 1000, 700}), 0u);
  // A parentless box centres on this global. It is reset to 0 afterwards so the other tests see no
  // main frame.
  MainFrameHwnd = frame.GetHWND();
  Shown seen;
  tess_test::WhenShown("MsgDlg", [&](QWidget* box) {
    seen = Look(box);
    tess_test::Click(box, "OK");
  });
  ShowMessageBox(0, 0, "centred");
  MainFrameHwnd = 0;
  // The frame is 800 by 600 at (200, 100) and the box is 369 by 115, so x = 200 + 431/2 = 415 and
  // y = 100 + 485/2 = 342.
  EXPECT_EQ(seen.geometry, QRect(200 + (800 - 369) / 2, 100 + (600 - 115) / 2, 369, 115));
}

TEST(MsgBoxTest, OtherThreadsGetNoBox) {
  int result = -1;
  // Called off the GUI thread, the call returns 0 and opens no window.
  std::thread worker([&] { result = ShowMessageBox(2, 0, "from a worker"); });
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(tess_test::FindTopWindow("MsgDlg"), nullptr);
}

}  // namespace
