#pragma once
// The add-task dialog of the URL-rule kind: instead of one address it builds a rule, a pattern
// with up to five numbered placeholders "(1*)" .. "(5*)" each with a range of numbers or
// letters, or "file://" and the path of a list of addresses. "verify" checks the pattern
// against the range controls, previews the addresses and locks the rule controls; the rule is
// saved to and read from rule files, and on OK it becomes the task's payload.
// User-interface thread only.
#include "views/add_task_wnd.h"

class CAddRuleWnd : public CAddWebWnd {
 public:
  CAddRuleWnd(DuiLib::HWND parent, const DuiLib::RECT& rc);

  void InitControls() override;
  bool Accept() override;
  const char* SaveEntry(const char* text) override;
  const char* ReadSavedEntry(const char* name) override;
  void OnEntryLoaded() override;

  void OnSelectType(int k);
  bool OnVerify();
  void OnLoadUri();
  // Takes a chosen list file as the rule, as the list-file button does after its dialog.
  void UseListFile(const std::string& path);

  const UrlRule& GetRule() const { return rule_.rule; }
  // Return presses Verify until the rule is verified (OK stays disabled till then), then OK.
  const char* GetDefaultButtonName() const override;

 private:
  void LockRuleControls();
  bool ReadRange(int k);
  TaskPayload rule_{};
};
