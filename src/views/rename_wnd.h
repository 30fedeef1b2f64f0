#pragma once
// The rename dialog: the user picks one of six ways of renaming the checked pictures and
// types its texts; a confirmed run leaves the rename rule text ("number=(7,3)", "type=(a,b)",
// "replace=(a,b)", "delete=(a)", "insert=(0,a)", "insert=(9999,a)") for the caller.
// User-interface thread only.
#include <string>
#include <vector>

#include "platform/ui/pop_dlg.h"

// Why the typed texts make no rule; each but kRuleOk keeps the dialog open with a tip.
enum class RenameCheck { kRuleOk, kRuleEmpty, kRuleIllegal, kRuleTooLong };

// The rule text of `mode` (1 to 6) from its edits' texts (one, or two for modes 2 and 3).
// Texts are refused when empty, when they hold a path separator, one of the rule syntax's own
// characters (",", "(", ")") or a control character, when they are "." or "..", when a number
// has more than 9 digits, or when the rule would not fit its 260 bytes.
RenameCheck BuildRenameRule(int mode, const std::vector<std::string>& texts, std::string* rule,
                            size_t* bad_text = nullptr);

class CRenameWnd : public DuiLib::CPopDlg {
 public:
  static constexpr size_t kRuleBytes = 260;  // with its terminator

  CRenameWnd(DuiLib::HWND parent, const DuiLib::RECT& rc);

  const char* GetDlgResource(const char* what) override;
  int GetMode() const { return mode_; }
  // The rule of the confirmed run.
  const std::string& GetRule() const { return rule_; }

 protected:
  void RegisterNotify() override;

 private:
  void ConfirmRule();
  int mode_ = 1;
  std::string rule_;
};
