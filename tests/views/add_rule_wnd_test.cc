// The URL-rule dialog on the offscreen platform: what verify refuses, what its preview shows,
// how it locks the rule, and the rule files it saves and reads back byte for byte.
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/text_file.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "support/temp_dir.h"
#include "views/add_rule_wnd.h"
#include "views/task_dialog_fixture.h"
#include "webengine/engine_codes.h"

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

// One range row of the dialog: type is the item index chosen in that row's type combo, start and
// end are its two edits, and option is its second check box.
struct Range {
  int type;
  std::string start, end;
  bool option = false;
};

// Each test writes one rule-site certificate, r-Rules.xml, which the confirmed runs expect to find
// in the template.
class AddRuleWndTest : public tess_test::TaskDialogFixture {
 protected:
  AddRuleWndTest() {
    tess_test::WriteCertificate("r-Rules.xml", tess_test::CertificateXml("Rules", "http://r.test/", false, {{"Home", "http://r.test/"}}));
  }
  // The dialog's full size, 501 by 774, centred on the screen; the last test gives it a shorter
  // rectangle.
  static RECT Rect() { return GetCenterWindowRect(0, 501, 774); }

  // Ticks and fills range k.
  static void SetRange(CAddRuleWnd& dlg, int k, const Range& r) {
    // Row k's controls are named by appending k and a column digit, so for k = 2 they are check21,
    // selectype2, edit21, edit22 and check22.
    std::string n = std::to_string(k);
    Get<CCheckBoxUI>(dlg, "check" + n + "1")->SetCheck(true);
    Choose(dlg, "selectype" + n, r.type);
    SetText(dlg, ("edit" + n + "1").c_str(), r.start);
    SetText(dlg, ("edit" + n + "2").c_str(), r.end);
    Get<CCheckBoxUI>(dlg, "check" + n + "2")->SetCheck(r.option);
  }

  // Runs a dialog through `step`, then cancels it.
  void Work(std::function<void(CAddRuleWnd&)> step) {
    CAddRuleWnd dlg(0, Rect());
    // step runs while the dialog is shown. dlg lives only in this call, so each call starts from a
    // fresh dialog.
    Run(dlg, "AddRuleDlg", [&] { step(dlg); });
  }
};

TEST_F(AddRuleWndTest, VerifyRefusesEachFaultOnItsControl) {
  struct Case {
    const char* what;
    std::string pattern;
    std::vector<Range> ranges;  // ranges 1.. to tick and fill
    std::string control, text;
  };
  // Both texts are ErrorWeb2 filled in with the placeholder that is out of place.
  const std::string err2 = FormatText(GetGplText("ErrorWeb2"), "(2*)");
  const std::string err3 = FormatText(GetGplText("ErrorWeb2"), "(3*)");
  const std::vector<Case> cases = {
      {"ten bytes", "http://a.b", {}, "webentry", GetGplText("ShortWeb")},
      {"no star", "http://r.test/a.jpg", {}, "webentry", GetGplText("ErrorWeb1")},
      {"six stars", "http://r.test/******", {}, "webentry", GetGplText("ErrorWeb1")},
      {"out of order", "http://r.test/(2*)/(1*).jpg", {{0, "1", "2"}, {0, "1", "2"}}, "webentry", err2},
      {"third placeholder", "http://r.test/(1*)/(2*)/(3*)", {{0, "1", "2"}, {0, "1", "2"}}, "check31", GetGplText("ErrorWeb3")},
      {"third star", "http://r.test/(1*)/(2*)/*.jpg", {{0, "1", "2"}, {0, "1", "2"}}, "webentry", err3},
      {"range not ticked", "http://r.test/(1*).jpg", {}, "check11", GetGplText("ErrorWeb3")},
      {"empty end", "http://r.test/(1*).jpg", {{0, "1", ""}}, "edit12", GetGplText("ErrorWeb5")},
      {"too large", "http://r.test/(1*).jpg", {{0, "0", "99999999999"}}, "edit12", GetGplText("ErrorWeb5")},
  };
  for (const Case& c : cases) {
    bool verified = true;
    std::pair<std::string, std::string> tip;
    // A new dialog for each case, so a rule locked by an earlier verify does not carry over.
    Work([&](CAddRuleWnd& dlg) {
      SetText(dlg, "webentry", c.pattern);
      for (size_t k = 0; k < c.ranges.size(); ++k) SetRange(dlg, int(k + 1), c.ranges[k]);
      verified = dlg.OnVerify();
      tip = Tip(dlg);
    });
    EXPECT_FALSE(verified) << c.what;
    EXPECT_EQ(tip, std::make_pair(c.control, c.text)) << c.what;
  }
  // A range without a type.
  std::pair<std::string, std::string> tip;
  Work([&](CAddRuleWnd& dlg) {
    SetText(dlg, "webentry", "http://r.test/(1*).jpg");
    Get<CCheckBoxUI>(dlg, "check11")->SetCheck(true);
    // SelectItem(-1) clears the ticked row's type, which verify then refuses on that combo.
    Get<CComboUI>(dlg, "selectype1")->SelectItem(-1);
    dlg.OnVerify();
    tip = Tip(dlg);
  });
  EXPECT_EQ(tip, std::make_pair(std::string("selectype1"), std::string(GetGplText("ErrorWeb4"))));
}

TEST_F(AddRuleWndTest, VerifyPreviewsTheAddressesAndLocksTheRule) {
  std::string preview;
  bool ok_before = true, ok_after = false, entry_after = true, combo_after = true;
  Work([&](CAddRuleWnd& dlg) {
    SetText(dlg, "webentry", "http://r.test/(1*)/(2*).jpg");
    // Range 1 gives three values and range 2 gives two, so six addresses in all.
    SetRange(dlg, 1, {2, "1", "3"});
    SetRange(dlg, 2, {8, "a", "b"});
    ok_before = Get(dlg, "OK")->IsEnabled();
    ASSERT_TRUE(dlg.OnVerify());
    preview = Get(dlg, "result")->GetText();
    ok_after = Get(dlg, "OK")->IsEnabled();
    entry_after = Get(dlg, "webentry")->IsEnabled();
    combo_after = Get(dlg, "selectype2")->IsEnabled();
    // Index 1 holds the second range. With checkmagic left unticked, magic_length is -1.
    const UrlRule& r = dlg.GetRule();
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.width[1], 8u);
    EXPECT_EQ(r.start[1], 'a');
    EXPECT_EQ(r.end[1], 'b');
    EXPECT_EQ(r.magic_length, -1);
  });
  EXPECT_FALSE(ok_before);
  EXPECT_TRUE(ok_after);
  EXPECT_FALSE(entry_after);
  EXPECT_FALSE(combo_after);
  // The first range varies slowest or fastest as the generator walks; every pair is there.
  for (const char* url : {"http://r.test/001/a.jpg", "http://r.test/003/b.jpg"})
    EXPECT_NE(preview.find(url), std::string::npos) << preview;
  // Six addresses joined by line feeds give five line feeds, so none follows the last address.
  EXPECT_EQ(std::count(preview.begin(), preview.end(), '\n'), 5);
}

// Return in the pattern presses Verify while OK is still disabled; once the rule is verified it
// presses OK, as Return does in the other dialogs. The only rule site was chosen at the start.
TEST_F(AddRuleWndTest, ReturnVerifiesTheRuleThenConfirmsIt) {
  CAddRuleWnd dlg(0, Rect());
  std::string preview_after_first;
  bool open_after_first = false;
  // The handler runs once the dialog is shown. SetRange goes first so that the typed pattern's one
  // placeholder has its range ticked when Return verifies.
  tess_test::WhenShown("AddRuleDlg", [&](QWidget* window) {
    SetRange(dlg, 1, {0, "1", "3"});
    tess_test::Type(window, "webentry", "http://r.test/(1*).jpg");
    // The first Return verifies, and afterwards the dialog must still be open with the preview
    // filled.
    tess_test::TypeAtFocus(window, "", Qt::Key_Return);
    preview_after_first = Get(dlg, "result")->GetText();
    open_after_first = window->isVisible();
    tess_test::TypeAtFocus(window, "", Qt::Key_Return);
    // When the second Return did not confirm, the dialog is closed by hand so that ShowModal
    // returns and the expectations below fail instead of the test hanging.
    if (dlg.GetResult() != IDOK) dlg.Close(IDCANCEL);
  });
  EXPECT_EQ(dlg.ShowModal(), IDOK);
  EXPECT_TRUE(open_after_first);
  // Type 0 writes the numbers unpadded; 2 is the middle value of 1 to 3.
  EXPECT_NE(preview_after_first.find("http://r.test/2.jpg"), std::string::npos) << preview_after_first;
  ASSERT_NE(dlg.GetTemplate(), nullptr);
  EXPECT_STREQ(dlg.GetTemplate()->certificate, "r-Rules.xml");
  EXPECT_EQ(dlg.GetTemplate()->job_type, JOBTYPE_BATCH);
}

TEST_F(AddRuleWndTest, APreviewOfAHundredAddressesOrMoreEndsWithDots) {
  std::string preview;
  Work([&](CAddRuleWnd& dlg) {
    SetText(dlg, "webentry", "http://r.test/(1*).jpg");
    // 150 addresses, more than the preview shows.
    SetRange(dlg, 1, {0, "1", "150"});
    ASSERT_TRUE(dlg.OnVerify());
    preview = Get(dlg, "result")->GetText();
  });
  EXPECT_TRUE(preview.ends_with("\n...")) << preview.substr(preview.size() - 20);
  // 100 line feeds: 99 between the hundred addresses shown and one before the closing dots.
  EXPECT_EQ(std::count(preview.begin(), preview.end(), '\n'), 100);
}

TEST_F(AddRuleWndTest, TypeChoiceSetsTheRangeEdits) {
  Work([&](CAddRuleWnd& dlg) {
    // Range 3 is never ticked; choosing its type alone fills its edits.
    Choose(dlg, "selectype3", 9);
    auto* e = Get<CEditUI>(dlg, "edit31");
    EXPECT_EQ(e->GetText(), "A");
    EXPECT_EQ(e->GetMaxChar(), 1);
    EXPECT_EQ(Get(dlg, "edit32")->GetText(), "B");
    // Switching the type resets both edits and the start edit's limits.
    Choose(dlg, "selectype3", 4);
    EXPECT_EQ(e->GetText(), "0");
    EXPECT_EQ(e->GetMaxChar(), 12);
    EXPECT_TRUE(e->IsNumberOnly());
    EXPECT_EQ(Get(dlg, "edit32")->GetText(), "1");
  });
}

TEST_F(AddRuleWndTest, ASavedRuleFileLoadsBackIntoTheControlsAndSavesToTheSameBytes) {
  // A range from 10 (a line feed in the block) to 26 (the byte that ended text reads).
  std::string saved;
  Work([&](CAddRuleWnd& dlg) {
    SetText(dlg, "webentry", "http://r.test/(1*)-(2*).jpg");
    SetRange(dlg, 1, {1, "10", "26", true});
    SetRange(dlg, 2, {9, "C", "D"});
    Get<CCheckBoxUI>(dlg, "checkmagic")->SetCheck(true);
    SetText(dlg, "magic", "4096");
    ASSERT_TRUE(dlg.OnVerify());
    // Saving picks the file name itself and shows it in SelectWeb, where it is read back as the
    // name of the file in the history folder.
    Press(dlg, "saveconfig");
    saved = Get<CComboUI>(dlg, "SelectWeb")->GetText();
  });
  ASSERT_TRUE(saved.starts_with("r-")) << saved;
  const std::string stored = tess_test::TempDir::Read(folders_.history() / saved);
  // 412 bytes once decoded from text mode, the size of a full rule block.
  EXPECT_EQ(TextModeDecode(stored).size(), 412u);
  EXPECT_NE(stored.find("\r\n"), std::string::npos);  // the 10 went to disk as CR LF

  std::string again;
  std::vector<std::string> shown;
  CAddRuleWnd dlg(0, Rect());
  int result = Run(dlg, "AddRuleDlg", [&] {
    // The certificate is chosen by its shown text before the saved file is loaded.
    ChooseText(dlg, "SelectCert", "Rules - test");
    ChooseText(dlg, "SelectWeb", saved);
    for (const char* c : {"webentry", "edit11", "edit12", "edit21", "edit22", "magic"}) shown.push_back(Get(dlg, c)->GetText());
    // The type shows as its combo index, 9 as set. check12 holds range 1's option, and check31
    // must stay clear because the rule has only two ranges.
    shown.push_back(std::to_string(Get<CComboUI>(dlg, "selectype2")->GetCurSel()));
    shown.push_back(Get<CCheckBoxUI>(dlg, "check12")->GetCheck() ? "keep" : "-");
    shown.push_back(Get<CCheckBoxUI>(dlg, "check31")->GetCheck() ? "used" : "-");
    // Saving the loaded rule again must give the same bytes as the first save.
    again = dlg.SaveEntry("http://r.test/(1*)-(2*).jpg");
    // OK takes the loaded rule without another verify.
    Get(dlg, "OK")->SetEnabled(true);
    Press(dlg, "OK");
  });
  EXPECT_EQ(shown, (std::vector<std::string>{"http://r.test/(1*)-(2*).jpg", "10", "26", "C", "D", "4096", "9", "keep", "-"}));
  ASSERT_EQ(result, IDOK);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(tess_test::TempDir::Read(folders_.history() / again), stored);
  const TaskRecord* t = dlg.GetTemplate();
  EXPECT_EQ(t->job_type, JOBTYPE_BATCH);
  EXPECT_EQ(t->payload.rule.count, 2u);
  EXPECT_EQ(t->payload.rule.current[0], 10);  // the generator starts at the starts
}

TEST_F(AddRuleWndTest, AListFileRuleMarkedWithAStarLiesInTheHistoryFolder) {
  std::string name;
  Work([&](CAddRuleWnd& dlg) {
    // A leading * in a list-file path stands for the history folder.
    dlg.UseListFile("*/urls.txt");
    EXPECT_EQ(Get(dlg, "webentry")->GetText(), "file://*/urls.txt");
    name = dlg.SaveEntry("file://*/urls.txt");
  });
  ASSERT_FALSE(name.empty());
  // A list-file rule is stored in 324 bytes once decoded.
  EXPECT_EQ(TextModeDecode(tess_test::TempDir::Read(folders_.history() / name)).size(), 324u);
  std::string entry;
  Work([&](CAddRuleWnd& dlg) {
    ChooseText(dlg, "SelectWeb", name);
    entry = Get(dlg, "webentry")->GetText();
  });
  EXPECT_EQ(entry, "file://" + folders_.history().string() + "/urls.txt");
}

TEST_F(AddRuleWndTest, ARuleFileWithWrongMagicOrCutShortPutsNothingIntoTheControls) {
  // The right size but all zero, so its leading bytes do not match those of a rule block.
  std::string block(412, '\0');
  ASSERT_TRUE(WriteTextModeFile((folders_.history() / "r-1-1.cmm").string(), block));
  // 32 bytes in all, far short of a 412-byte block.
  std::string cut = "\x7F\x83\x4E\xCA\x87\x9A\xB4\x89" + std::string(4, '\0') + std::string(20, '\1');
  ASSERT_TRUE(WriteTextModeFile((folders_.history() / "r-2-2.cmm").string(), cut));
  for (const char* name : {"r-1-1.cmm", "r-2-2.cmm"}) {
    std::string entry;
    Work([&](CAddRuleWnd& dlg) {
      // Each refused load must leave the typed text untouched.
      SetText(dlg, "webentry", "as typed");
      ChooseText(dlg, "SelectWeb", name);
      entry = Get(dlg, "webentry")->GetText();
    });
    EXPECT_EQ(entry, "as typed") << name;
  }
}

TEST_F(AddRuleWndTest, TheListFileButtonTakesTheFileItsDialogChoseAsTheRule) {
  tess_test::TempDir dir;
  // Two addresses, each ended by CR LF.
  std::string list = dir.Write("urls.txt", "http://r.test/a.jpg\r\nhttp://r.test/b.jpg\r\n").string();
  std::string kept, entry, preview;
  QStringList filters;
  bool verified = false;
  Work([&](CAddRuleWnd& dlg) {
    // GetPaintDC gives the dialog's Qt widget, which the clicks are sent to.
    QWidget* window = dlg.m_PaintManager.GetPaintDC();
    SetText(dlg, "webentry", "as typed");
    // Each file-dialog handler is armed before the click that opens the dialog; this first one
    // cancels.
    tess_test::WhenFileDialogShown([](QFileDialog* d) { tess_test::CancelFileDialog(d); });
    tess_test::Click(window, "loaduri");
    kept = Get(dlg, "webentry")->GetText();
    tess_test::WhenFileDialogShown([&](QFileDialog* d) {
      filters = d->nameFilters();
      tess_test::ChooseFile(d, list);
    });
    tess_test::Click(window, "loaduri");
    entry = Get(dlg, "webentry")->GetText();
    // A list file passes verify with no ranges ticked, and the preview shows its addresses.
    verified = dlg.OnVerify();
    preview = Get(dlg, "result")->GetText();
  });
  EXPECT_EQ(kept, "as typed");  // cancelled
  EXPECT_EQ(filters, (QStringList{"Address lists (*.txt)", "All files (*)"}));
  EXPECT_EQ(entry, "file://" + list);
  EXPECT_TRUE(verified);
  for (const char* url : {"http://r.test/a.jpg", "http://r.test/b.jpg"})
    EXPECT_NE(preview.find(url), std::string::npos) << preview;
}

}  // namespace

// A screen 720 pixels high cuts the dialog to its height (the centred rectangle is kept on
// the screen): the address list gives up the height, and every control stays inside.
TEST_F(AddRuleWndTest, CutToAShortScreenTheDialogKeepsEveryControlInside) {
  // The full dialog is 774 high; this rectangle gives it only 720.
  CAddRuleWnd dlg(0, {0, 0, 501, 720});
  int height = 0;
  std::vector<std::string> outside;
  tess_test::WhenShown("AddRuleDlg", [&](QWidget* window) {
    height = window->height();
    for (const char* name : {"SelectCert", "webentry", "edit52", "verify", "result", "SelectWeb", "saveconfig", "OK"}) {
      QWidget* control = tess_test::FindControlWidget(window, name);
      // A control that is not found counts as outside too, so a renamed control cannot pass
      // unseen.
      if (!control || !window->rect().contains(QRect(control->mapTo(window, QPoint(0, 0)), control->size())))
        outside.push_back(name);
    }
    dlg.Close(IDCANCEL);
  });
  dlg.ShowModal();
  EXPECT_EQ(height, 720);
  EXPECT_EQ(outside, std::vector<std::string>{});
}
