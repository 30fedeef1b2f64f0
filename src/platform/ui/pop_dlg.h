#pragma once
// A dialog composed of three layouts: a body that holds a caption layout and the dialog's own
// layout. The derived dialog answers five questions, compared without case: "WindowName" and
// "ClassName" (its names), "SkinFile" (the body), "Caption" and "MainDlg" (the two layouts the
// body's <Caption/> and <MainDlg/> stand for). The caption's "closebtn" closes with IDCANCEL.
// A modal run opens with the focus on the dialog's first field (an edit, a combo or a date;
// without one, its default button); Enter presses the push button that has the focus, else
// the default button, and Escape cancels. User-interface thread only.
#include <memory>
#include <string>

#include "platform/ui/window.h"

namespace DuiLib {

class CPopDlg : public WindowImplBase {
 public:
  // The dialog is created by ShowModal (or Create) over `parent` at `rc`.
  CPopDlg(HWND parent, const RECT& rc);

  // The answer to one of the five questions, or null.
  virtual const char* GetDlgResource(const char* what) = 0;
  // The callback that makes the custom controls of the dialog's own layout (null: none).
  virtual IDialogBuilderCallback* GetMainCallback() { return nullptr; }

  // Creates the window when it does not exist yet, then runs it modally; -1 when it could
  // not be created.
  int ShowModal();
  // Creates the window without showing it; false (with the reason on stderr) when the
  // layouts could not be built.
  bool Create();

  // The button Enter presses ("OK"); null: Enter does nothing.
  virtual const char* GetDefaultButtonName() const { return "OK"; }
  bool ResponseDefaultKeyEvent(int key) override;

  // The dialog's result flag, set by the dialog before it closes.
  int GetResult() const { return result_; }
  void SetResult(int result) { result_ = result; }

  const char* GetWindowClassName() const override;
  std::string GetSkinFile() override;
  std::unique_ptr<CControlUI> CreateControl(const char* name) override;

 protected:
  void RegisterNotify() override;

 private:
  void FocusFirstField();

  HWND owner_;
  RECT rect_;
  int result_ = 0;
};

// Compares two names without regard to ASCII case.
bool SameNameNoCase(const char* a, const char* b);

}  // namespace DuiLib
