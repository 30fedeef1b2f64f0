// The rename dialog from the shipped skin: the rule each way of renaming builds, switching
// ways by typing, and the texts it refuses.
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include "platform/toolkit/packet_ui.h"
#include "support/qt/ui_driver.h"
#include "views/rename_wnd.h"

using namespace DuiLib;

namespace {

// Each row gives a mode, its texts, the expected check and the expected rule; a null rule means
// the rule is built below from the first text, so the 248-character case needs no long literal.
TEST(RenameRuleTest, EachModeBuildsItsRuleOrIsRefused) {
  struct Case {
    // Modes as the rows show: 1 number, 2 type, 3 replace, 4 delete, 5 insert at 0, 6 insert at
    // 9999.
    int mode;
    std::vector<std::string> texts;
    // Every refused row expects an empty rule, so a refusal must leave the output untouched.
    RenameCheck check;
    const char* rule;
  } cases[] = {
      {1, {"12"}, RenameCheck::kRuleOk, "number=(12,2)"},
      {1, {"007"}, RenameCheck::kRuleOk, "number=(7,3)"},
      {1, {""}, RenameCheck::kRuleEmpty, ""},
      {1, {"1234567890"}, RenameCheck::kRuleTooLong, ""},
      {2, {"jpeg", "jpg"}, RenameCheck::kRuleOk, "type=(jpeg,jpg)"},
      {2, {"jpeg", ""}, RenameCheck::kRuleEmpty, ""},
      {3, {"IMG_", "holiday "}, RenameCheck::kRuleOk, "replace=(IMG_,holiday )"},
      {3, {"a,b", "c"}, RenameCheck::kRuleIllegal, ""},
      {3, {"a", "b)"}, RenameCheck::kRuleIllegal, ""},
      {4, {"copy"}, RenameCheck::kRuleOk, "delete=(copy)"},
      {4, {".."}, RenameCheck::kRuleIllegal, ""},
      {5, {"2024-"}, RenameCheck::kRuleOk, "insert=(0,2024-)"},
      {5, {"../x"}, RenameCheck::kRuleIllegal, ""},
      {6, {"_old"}, RenameCheck::kRuleOk, "insert=(9999,_old)"},
      {6, {"."}, RenameCheck::kRuleIllegal, ""},
      {6, {"a\\b"}, RenameCheck::kRuleIllegal, ""},
      // Every control character and DEL is refused; the blank and '~' around them are not.
      {4, {"a\x1f"}, RenameCheck::kRuleIllegal, ""},
      {4, {"a\tb"}, RenameCheck::kRuleIllegal, ""},
      {4, {"a\x7f"}, RenameCheck::kRuleIllegal, ""},
      {4, {" ~"}, RenameCheck::kRuleOk, "delete=( ~)"},
      // Nine digits fit the number, ten do not; "insert=(0," and ")" leave 248 of the 259
      // characters the rule holds.
      {1, {"123456789"}, RenameCheck::kRuleOk, "number=(123456789,9)"},
      {5, {std::string(248, 'x')}, RenameCheck::kRuleOk, nullptr},
      {5, {std::string(249, 'x')}, RenameCheck::kRuleTooLong, ""},
      // Modes run from 1 to 6, and the two-text modes need both texts.
      {0, {"x"}, RenameCheck::kRuleEmpty, ""},
      {7, {"x"}, RenameCheck::kRuleEmpty, ""},
      {2, {"jpeg"}, RenameCheck::kRuleEmpty, ""},
      {3, {"IMG_"}, RenameCheck::kRuleEmpty, ""},
  };
  for (const Case& c : cases) {
    // A fresh string per row keeps one row's rule from satisfying the next row's empty
    // expectation.
    std::string rule;
    // Every row has at least one text, and the message names the mode and first text so a failing
    // row can be told apart.
    EXPECT_EQ(BuildRenameRule(c.mode, c.texts, &rule), c.check) << c.mode << " " << c.texts[0];
    // For 248 'x' this is "insert=(0," (10 characters) plus 248 plus ")" (1), 259 in all, the most
    // the rule holds.
    std::string want = c.rule ? c.rule : "insert=(0," + c.texts[0] + ")";
    EXPECT_EQ(rule, want) << c.mode << " " << c.texts[0];
  }
}

// 367 by 433 is the rename layout's size, the same the screenshot test checks the mapped window
// against.
RECT RenameRect() { return GetCenterWindowRect(0, 367, 433); }

// True when the named option's radio button is checked.
bool Selected(QWidget* dlg, const char* option) {
  return qobject_cast<QRadioButton*>(tess_test::FindControlWidget(dlg, option))->isChecked();
}

TEST(RenameWndTest, NumberTypedIntoTheFirstModeGivesItsRule) {
  CRenameWnd wnd(0, RenameRect());
  // The step is scheduled before ShowModal, which blocks; it runs once the dialog shows.
  tess_test::WhenShown("RenameDlg", [](QWidget* dlg) {
    // Only "12" is taken, so the rule is number=(12,2): value, then typed width.
    tess_test::Type(dlg, "edtNumber", "1a2");  // digits only: the letter is not taken
    tess_test::Click(dlg, "OK");
  });
  EXPECT_EQ(wnd.ShowModal(), IDOK);
  EXPECT_EQ(wnd.GetMode(), 1);
  EXPECT_EQ(wnd.GetRule(), "number=(12,2)");
  EXPECT_EQ(wnd.GetResult(), IDOK);
}

TEST(RenameWndTest, TypingIntoAnotherModesEditPicksThatMode) {
  CRenameWnd wnd(0, RenameRect());
  // Captured inside the step while the dialog is still modal, and checked after ShowModal returns.
  int mode_after_typing = 0;
  bool option_selected = false, number_deselected = false;
  tess_test::WhenShown("RenameDlg", [&](QWidget* dlg) {
    // Typing into a replace field switches to mode 3 and moves the radio selection, with no option
    // clicked.
    tess_test::Type(dlg, "freplace3", "b");
    mode_after_typing = wnd.GetMode();
    option_selected = Selected(dlg, "optionreplace");
    number_deselected = !Selected(dlg, "optionnumber");
    // freplace2 holds the first replace text, so the rule reads replace=(a,b).
    tess_test::Type(dlg, "freplace2", "a");
    tess_test::Click(dlg, "OK");
  });
  EXPECT_EQ(wnd.ShowModal(), IDOK);
  EXPECT_EQ(mode_after_typing, 3);
  EXPECT_TRUE(option_selected);
  EXPECT_TRUE(number_deselected);
  EXPECT_EQ(wnd.GetRule(), "replace=(a,b)");
}

TEST(RenameWndTest, ChosenOptionBuildsItsRule) {
  CRenameWnd wnd(0, RenameRect());
  tess_test::WhenShown("RenameDlg", [&](QWidget* dlg) {
    // Clicking the option selects mode 6, whose insert position is 9999.
    tess_test::Click(dlg, "optioninsertafter");
    tess_test::Type(dlg, "finsertafter2", "_v2");
    tess_test::Click(dlg, "OK");
  });
  EXPECT_EQ(wnd.ShowModal(), IDOK);
  EXPECT_EQ(wnd.GetMode(), 6);
  EXPECT_EQ(wnd.GetRule(), "insert=(9999,_v2)");
}

TEST(RenameWndTest, RefusedTextsKeepTheDialogOpenWithATip) {
  CRenameWnd wnd(0, RenameRect());
  std::vector<TrackTooltip> tips;
  bool open_after_refusals = false;
  tess_test::WhenShown("RenameDlg", [&](QWidget* dlg) {
    // Mode 1 starts selected, so an empty number is refused with the empty-input tip on edtNumber.
    tess_test::Click(dlg, "OK");  // mode 1 with nothing typed
    tips.push_back(wnd.m_PaintManager.GetLastTooltip());
    // Typing here switches to mode 4, and the '/' makes the text illegal.
    tess_test::Type(dlg, "fdelete2", "x/y");
    tess_test::Click(dlg, "OK");
    tips.push_back(wnd.m_PaintManager.GetLastTooltip());
    // Checked inside the step: a refusal must keep the dialog open, not close it.
    open_after_refusals = tess_test::FindTopWindow("RenameDlg") != nullptr;
    tess_test::Click(dlg, "Cancel");
  });
  // Cancel after two refusals returns IDCANCEL and leaves no rule.
  EXPECT_EQ(wnd.ShowModal(), IDCANCEL);
  EXPECT_TRUE(open_after_refusals);
  EXPECT_TRUE(wnd.GetRule().empty());
  ASSERT_EQ(tips.size(), 2u);
  EXPECT_EQ(tips[0].control, "edtNumber");
  EXPECT_STREQ(tips[0].text.c_str(), CPacketUI::GetString("Rename\\EmptyInput"));
  EXPECT_EQ(tips[1].control, "fdelete2");
  EXPECT_STREQ(tips[1].text.c_str(), CPacketUI::GetString("Rename\\IllegalInput"));
  // The illegal-input tip carries a title as well as its text.
  EXPECT_FALSE(tips[1].title.empty());
}

}  // namespace
