// The snap commands' dialogs on the offscreen platform, and the search query they build.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "platform/toolkit/skin_package.h"
#include "platform/ui/form_controls.h"
#include "support/qt/ui_driver.h"
#include "views/snap_dialogs.h"

using namespace DuiLib;

namespace {

// Each case feeds one mode number and a set of fields to BuildSearchQuery. The cases show mode 1
// as file types, 2 as name words, 3 as folder words, 4 as sizes and 5 as dates. A refused case
// expects an empty query, plus the control and text key that name the refusal.
TEST(SearchQueryTest, EachCriterionBuildsItsQueryOrNamesTheRefusal) {
  struct Case {
    const char* what;
    int mode;
    SearchFields fields;
    std::string query;  // empty: refused
    std::string control, key;
  };
  // Builds a SearchFields by applying the given edit to a default-constructed one, so each case
  // sets only the fields it tests.
  auto fields = [](auto edit) {
    SearchFields f;
    edit(f);
    return f;
  };
  // Joined by one space, the two runs give a 481-character folder text, which mode 3 must refuse
  // as IllegalInput on "foldname".
  std::string too_long(240, 'w');
  const std::vector<Case> cases = {
      {"one type", 1, fields([](SearchFields& f) { f.type_item = 2; }), "tag=(*.png)recursive=(1)", "", ""},
      {"all types", 1, fields([](SearchFields& f) { f.type_item = 5; }), "tag=(*.jpg,*.gif,*.png,*.bmp,*.tif)recursive=(1)", "", ""},
      {"two words", 2, fields([](SearchFields& f) { f.name = "   red    green  "; }), "tag=(red,green)recursive=(1)", "", ""},
      {"empty name", 2, {}, "", "fuzzyname", "NullInput"},
      {"blank name", 2, fields([](SearchFields& f) { f.name = "    "; }), "", "fuzzyname", "IllegalInput"},
      {"parenthesis", 2, fields([](SearchFields& f) { f.name = "x)dir=(y"; }), "", "fuzzyname", "IllegalInput"},
      {"too long", 3, fields([&](SearchFields& f) { f.folder = too_long + " " + too_long; }), "", "foldname", "IllegalInput"},
      {"folder", 3, fields([](SearchFields& f) { f.folder = "2024 trip"; }), "dir=(2024,trip)recursive=(1)", "", ""},
      {"sizes", 4, fields([](SearchFields& f) { f.size_min = "10"; f.size_max = "20"; }), "size=(10240,20480)recursive=(1)", "", ""},
      {"no smallest", 4, fields([](SearchFields& f) { f.size_max = "20"; }), "", "fsize2", "NullInput"},
      {"no largest", 4, fields([](SearchFields& f) { f.size_min = "1"; }), "", "fsize3", "NullInput"},
      {"past 2 GiB", 4, fields([](SearchFields& f) { f.size_min = "1"; f.size_max = "2097152"; }), "", "fsize3", "IllegalInput"},
      {"dates", 5, fields([](SearchFields& f) { f.date1[0] = 2024; f.date1[1] = 3; f.date1[2] = 7; f.date2[0] = 2025; f.date2[1] = 12; f.date2[2] = 31; }),
       "time=(2024-03-07,2025-12-31)recursive=(1)", "", ""},
  };
  // In the "sizes" case, the minimum and maximum are multiplied by 1024: 10 and 20 become 10240
  // and 20480. In "past 2 GiB", 2097152 times 1024 is 2^31, and that value is refused on "fsize3".
  for (const Case& c : cases) {
    SearchQuery q = BuildSearchQuery(c.mode, c.fields);
    EXPECT_EQ(q.ok, !c.query.empty()) << c.what;
    EXPECT_EQ(q.query, c.query) << c.what;
    // The control and key are only checked on a refusal, because a built query leaves them
    // unspecified here.
    if (!q.ok) {
      EXPECT_EQ(std::string(q.control), c.control) << c.what;
      EXPECT_EQ(std::string(q.key), c.key) << c.what;
    }
  }
  // Mode 6, the duplicate search, needs no field and still succeeds, with an empty query.
  SearchQuery dup = BuildSearchQuery(6, {});
  EXPECT_TRUE(dup.ok);
  EXPECT_EQ(dup.query, "");
}

// Finds a control by name and casts it to T. If no control has that name or it is not a T, it
// records a failure and returns null.
template <typename T>
T* Get(CPopDlg& dlg, const char* name) {
  auto* c = dynamic_cast<T*>(dlg.m_PaintManager.FindControl(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// Formats the paint manager's last tooltip as "control: text", the form the refusal checks compare
// against.
std::string TipOf(CPopDlg& dlg) {
  const TrackTooltip& t = dlg.m_PaintManager.GetLastTooltip();
  return t.control + ": " + t.text;
}

TEST(SnapDialogsTest, InputShowsThePresetAndRefusesAnEmptyText) {
  CQInputDlg dlg(0, GetCenterWindowRect(0, 369, 115));
  dlg.text = "Summer";
  std::string shown, tip;
  // The callback runs once the "InputDlg" window shows. The first OK, with the field emptied, must
  // be refused with a tooltip and leave the dialog open. The second OK, with "Winter", closes it
  // with IDOK.
  tess_test::WhenShown("InputDlg", [&](QWidget*) {
    shown = Get<CControlUI>(dlg, "editSearch")->GetText();
    Get<CControlUI>(dlg, "editSearch")->SetText("");
    Get<CControlUI>(dlg, "OK")->Activate();
    tip = TipOf(dlg);
    Get<CControlUI>(dlg, "editSearch")->SetText("Winter");
    Get<CControlUI>(dlg, "OK")->Activate();
  });
  EXPECT_EQ(dlg.ShowModal(), IDOK);
  EXPECT_EQ(shown, "Summer");
  EXPECT_EQ(tip, std::string("editSearch: ") + GetGplText("NullInput"));
  EXPECT_EQ(dlg.text, "Winter");
}

// The inner block ends the first dialog before the second is made.
TEST(SnapDialogsTest, GalleryAsksFiftyPerStepAndOnlyAChosenPathConfirms) {
  {
    CGalleryWnd dlg(0, GetCenterWindowRect(0, 400, 234));
    tess_test::WhenShown("GalleryDlg", [&](QWidget*) {
      // Item 3 at fifty per step is what makes the expected count 150.
      Get<CComboUI>(dlg, "EditFiles")->SelectItem(3);
      // A path without the ".db" ending is shown with ".db" appended. The next path,
      // "/tmp/a.db.bak", is expected to be stored exactly as given.
      dlg.UseSavePath("/tmp/x");
      EXPECT_EQ(Get<CControlUI>(dlg, "Savepath")->GetText(), "/tmp/x.db");
      dlg.UseSavePath("/tmp/a.db.bak");
      Get<CControlUI>(dlg, "OK")->Activate();
    });
    EXPECT_EQ(dlg.ShowModal(), IDOK);
    EXPECT_EQ(dlg.count, 150);
    EXPECT_EQ(dlg.path, "/tmp/a.db.bak");
  }
  // With no save path chosen, OK must not confirm: neither ShowModal nor GetResult may report
  // IDOK.
  CGalleryWnd none(0, GetCenterWindowRect(0, 400, 234));
  tess_test::WhenShown("GalleryDlg", [&](QWidget*) { Get<CControlUI>(none, "OK")->Activate(); });
  EXPECT_NE(none.ShowModal(), IDOK);
  EXPECT_NE(none.GetResult(), IDOK);
}

// OK is pressed three times. The first two are refused, for the empty user and then the empty
// password, each leaving one tooltip. The third closes the dialog.
TEST(SnapDialogsTest, EncryptNeedsBothFieldsAndMasksThePassword) {
  CEncryptWnd dlg(0, GetCenterWindowRect(0, 400, 250));
  std::vector<std::string> tips;
  bool masked = false;
  std::string left_in_edit = "?";
  tess_test::WhenShown("EncryptDlg", [&](QWidget*) {
    auto* pwd = Get<CControlUI>(dlg, "pwd");
    // The password field's Qt line edit must be in Password echo mode, so typed characters are
    // masked.
    masked = qobject_cast<QLineEdit*>(pwd->GetWidget())->echoMode() == QLineEdit::Password;
    Get<CControlUI>(dlg, "OK")->Activate();
    tips.push_back(TipOf(dlg));
    Get<CControlUI>(dlg, "usr")->SetText("ann");
    Get<CControlUI>(dlg, "OK")->Activate();
    tips.push_back(TipOf(dlg));
    pwd->SetText("s3cret");
    Get<CControlUI>(dlg, "OK")->Activate();
    // Read after the accepting OK: the edit is expected to be cleared, while dlg.password keeps
    // "s3cret".
    left_in_edit = pwd->GetText();
  });
  EXPECT_EQ(dlg.ShowModal(), IDOK);
  EXPECT_TRUE(masked);
  EXPECT_EQ(tips, (std::vector<std::string>{std::string("usr: ") + GetGplText("NullInput"),
                                            std::string("pwd: ") + GetGplText("NullInput")}));
  EXPECT_EQ(dlg.user, "ann");
  EXPECT_EQ(dlg.password, "s3cret");
  EXPECT_EQ(left_in_edit, "");
}

// Three dialogs are shown: one answered by name, one by the duplicate option, and one cancelled.
TEST(SnapDialogsTest, SearchPicksTheCriterionWhoseControlIsWorkedAndDuplicatesHaveNoQuery) {
  CSearchWnd dlg(0, GetCenterWindowRect(0, 367, 431));
  tess_test::WhenShown("SearchDlg", [&](QWidget*) {
    Get<CControlUI>(dlg, "fuzzyname")->SetText("  cat   dog ");
    // The "newwindow" notification from the name field is what switches the dialog to mode 2 and
    // selects "nameoption". The padded text then becomes "tag=(cat,dog)".
    dlg.m_PaintManager.SendNotify(Get<CControlUI>(dlg, "fuzzyname"), "newwindow");
    EXPECT_EQ(dlg.mode, 2);
    EXPECT_TRUE(Get<COptionUI>(dlg, "nameoption")->IsSelected());
    Get<CControlUI>(dlg, "OK")->Activate();
  });
  EXPECT_EQ(dlg.ShowModal(), IDOK);
  EXPECT_EQ(dlg.query, "tag=(cat,dog)recursive=(1)");

  CSearchWnd dup(0, GetCenterWindowRect(0, 367, 431));
  tess_test::WhenShown("SearchDlg", [&](QWidget*) {
    // Selecting the duplicate option alone is enough: mode 6 with an empty query.
    Get<COptionUI>(dup, "optionduplicate")->Selected(true);
    Get<CControlUI>(dup, "OK")->Activate();
  });
  EXPECT_EQ(dup.ShowModal(), IDOK);
  EXPECT_EQ(dup.mode, 6);
  EXPECT_EQ(dup.query, "");

  CSearchWnd cancelled(0, GetCenterWindowRect(0, 367, 431));
  tess_test::WhenShown("SearchDlg", [&](QWidget*) { Get<CControlUI>(cancelled, "Cancel")->Activate(); });
  EXPECT_EQ(cancelled.ShowModal(), IDCANCEL);
}

// A dialog whose first field cannot take the keyboard, disabled or hidden, opens with the
// keyboard in the first field that can.
TEST(SnapDialogsTest, TheKeyboardStartsInTheFirstUsableField) {
  // Each case changes "EditFiles", the first field, before showing the dialog and names the
  // control expected to hold the keyboard.
  const struct {
    const char* what;
    std::function<void(CControlUI*)> change;  // done to "EditFiles" before the dialog shows
    const char* focused;
  } cases[] = {
      {"as laid out", [](CControlUI*) {}, "EditFiles"},
      {"the first field disabled", [](CControlUI* c) { c->SetEnabled(false); }, "fuzzyname"},
      {"the first field hidden", [](CControlUI* c) { c->SetVisible(false); }, "fuzzyname"},
  };
  for (const auto& c : cases) {
    CSearchWnd dlg(0, GetCenterWindowRect(0, 367, 431));
    // Create is called ahead of ShowModal so the first field can be disabled or hidden before the
    // window shows.
    ASSERT_TRUE(dlg.Create()) << c.what;
    c.change(Get<CControlUI>(dlg, "EditFiles"));
    std::string focused;
    tess_test::WhenShown("SearchDlg", [&](QWidget* window) {
      // Typing an empty string sends no characters; the focused control is read right after, and
      // then the dialog is closed with IDCANCEL.
      tess_test::TypeAtFocus(window, "");
      focused = tess_test::FocusedControl();
      dlg.Close(IDCANCEL);
    });
    dlg.ShowModal();
    EXPECT_EQ(focused, c.focused) << c.what;
  }
}

// A click into a date box puts the cursor into its year, month or day, as on the desktop the
// click lands on the box's inner edit; the digits typed then replace that part, as the arrow
// keys change it.
TEST(SnapDialogsTest, DigitsTypedIntoASearchDateReplaceThePartClicked) {
  CSearchWnd dlg(0, GetCenterWindowRect(0, 367, 431));
  // Clicks the date control's inner line edit just past the pixel width of text_before. Events are
  // then processed so the cursor is placed before any typing.
  auto click_into = [](QWidget* window, const char* control, const char* text_before) {
    auto* edit = tess_test::FindControlWidget(window, control)->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr) << control;
    // The 3 pixels put the click inside the next character. "20" lands in the year of 2024-03-07.
    // "2025-1" lands in the month of 2025-12-30.
    const int x = edit->fontMetrics().horizontalAdvance(QString::fromUtf8(text_before)) + 3;
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(x, edit->height() / 2));
    QApplication::processEvents();
  };
  tess_test::WhenShown("SearchDlg", [&](QWidget* window) {
    Get<CDateTimeUI>(dlg, "filedate")->SetDate(2024, 3, 7);
    Get<CDateTimeUI>(dlg, "filedate2")->SetDate(2025, 12, 30);
    // Choosing "optiondate" makes the dialog build a date query (mode 5) on OK.
    tess_test::Click(window, "optiondate");
    click_into(window, "filedate", "20");
    // "2019" replaces only the year, and "06" replaces only the month 12, giving 2019-03-07 and
    // 2025-06-30.
    tess_test::TypeAtFocus(window, "2019");
    click_into(window, "filedate2", "2025-1");
    tess_test::TypeAtFocus(window, "06");
    Get<CControlUI>(dlg, "OK")->Activate();
  });
  EXPECT_EQ(dlg.ShowModal(), IDOK);
  EXPECT_EQ(dlg.query, "time=(2019-03-07,2025-06-30)recursive=(1)");
}

// Each dialog opens with the keyboard in its first field: what the user types goes there, and
// Enter answers as OK does (a refusal keeps the dialog open); Escape and Enter on a focused
// Cancel still cancel.
TEST(SnapDialogsTest, TheKeyboardStartsInTheFirstFieldAndEnterPressesOk) {
  // Each case builds a dialog and types text at the initial focus, then presses the keys one by
  // one. It expects a modal result and reads the dialog's answer back as a string.
  struct Case {
    const char* what;
    std::function<std::unique_ptr<CPopDlg>()> make;
    const char* field;        // the control that has the focus when the dialog shows
    std::string typed;        // typed there, then the keys below
    std::vector<Qt::Key> keys;
    int result;
    std::function<std::string(CPopDlg&)> answer;
    std::string expected;
  };
  auto input = [](const char* preset) {
    return [preset]() -> std::unique_ptr<CPopDlg> {
      auto dlg = std::make_unique<CQInputDlg>(0, GetCenterWindowRect(0, 369, 115));
      dlg->text = preset;
      return dlg;
    };
  };
  // The cast only holds for the CQInputDlg cases, which are the only ones that use it.
  auto text_of = [](CPopDlg& d) { return dynamic_cast<CQInputDlg&>(d).text; };
  const std::vector<Case> cases = {
      {"new group", input(""), "editSearch", "Holidays", {Qt::Key_Return}, IDOK, text_of, "Holidays"},
      {"rename replaces the preset", input("Summer"), "editSearch", "Winter", {Qt::Key_Enter}, IDOK, text_of, "Winter"},
      {"empty name is refused, Escape cancels", input(""), "editSearch", "", {Qt::Key_Return, Qt::Key_Escape}, IDCANCEL,
       text_of, ""},
      {"search", [] { return std::make_unique<CSearchWnd>(0, GetCenterWindowRect(0, 367, 431)); }, "EditFiles", "",
       {Qt::Key_Return}, IDOK, [](CPopDlg& d) { return dynamic_cast<CSearchWnd&>(d).query; }, "tag=(*.jpg)recursive=(1)"},
      {"redirect", [] { return std::make_unique<CDirectWnd>(0, GetCenterWindowRect(0, 400, 250), "/"); }, "SelectDisk",
       "", {Qt::Key_Return}, IDOK, [](CPopDlg& d) { return std::string(dynamic_cast<CDirectWnd&>(d).mount_point.empty() ? "none" : "chosen"); },
       "chosen"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CPopDlg> dlg = c.make();
    std::string focused, open_after_first_key;
    // The dialog's own window class name is the name WhenShown waits for, so one loop serves every
    // kind of dialog.
    tess_test::WhenShown(dlg->GetWindowClassName(), [&](QWidget* window) {
      // The focused control is recorded after typing, so it is the field the text actually went
      // into.
      ASSERT_TRUE(tess_test::TypeAtFocus(window, c.typed)) << c.what;
      focused = tess_test::FocusedControl();
      for (size_t i = 0; i < c.keys.size(); ++i) {
        tess_test::TypeAtFocus(window, "", c.keys[i]);
        // Visibility is only recorded after the first key when more keys follow. In the refused
        // case, Return must leave the dialog open, and only Escape then cancels it.
        if (i == 0 && c.keys.size() > 1) open_after_first_key = window->isVisible() ? "open" : "closed";
      }
    });
    EXPECT_EQ(dlg->ShowModal(), c.result) << c.what;
    EXPECT_EQ(focused, c.field) << c.what;
    if (c.keys.size() > 1) EXPECT_EQ(open_after_first_key, "open") << c.what;
    EXPECT_EQ(c.answer(*dlg), c.expected) << c.what;
  }

  // Enter on a focused button presses that button, not OK.
  CQInputDlg dlg(0, GetCenterWindowRect(0, 369, 115));
  tess_test::WhenShown("InputDlg", [&](QWidget* window) {
    tess_test::TypeAtFocus(window, "Kept out");
    // Moving the focus to the close button makes Return press that button. The dialog cancels, and
    // the typed "Kept out" is not stored in text.
    tess_test::FindControlWidget(window, "closebtn")->setFocus();
    tess_test::TypeAtFocus(window, "", Qt::Key_Return);
  });
  EXPECT_EQ(dlg.ShowModal(), IDCANCEL);
  EXPECT_EQ(dlg.text, "");
}

}  // namespace
