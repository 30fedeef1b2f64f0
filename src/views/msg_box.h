#pragma once
// The program's only message box, run modally: one of three icons (hint, question, error), the
// text exactly as given (never read as a format or as markup) and OK.
// User-interface thread only.
#include <string>

#include "platform/ui/pop_dlg.h"

enum MsgBoxKind { kMsgHint = 0, kMsgQuestion = 1, kMsgError = 2 };

class CQMsgBox : public DuiLib::CPopDlg {
 public:
  // A kind outside 0..2 is shown as an error.
  CQMsgBox(DuiLib::HWND parent, int kind, const char* text, const DuiLib::RECT& rc);

  const char* GetDlgResource(const char* what) override;
  int GetKind() const { return kind_; }

 protected:
  void RegisterNotify() override;

 private:
  int kind_;
  std::string text_;
};

// Shows the box centred on `parent` (0: the main frame) and returns the modal result: 1 when
// the user pressed OK, anything else when the box was closed otherwise. Called from another
// thread than the user-interface thread it shows nothing and returns 0.
int ShowMessageBox(int kind, DuiLib::HWND parent, const char* text);
