#pragma once
// The small dialogs of the snap tree's commands: a one-line input (group and snap names), the
// mount point a snap moves to, a new gallery's database and size, a user and password, and
// the search criteria. Each confirmed run sets its result flag and closes with 1; the caller
// reads the fields and deletes the dialog. User-interface thread only.
#include <string>

#include "platform/ui/pop_dlg.h"

// The answers to the layout questions, shared by the dialogs below.
class CSnapDlg : public DuiLib::CPopDlg {
 public:
  CSnapDlg(DuiLib::HWND parent, const DuiLib::RECT& rc, const char* name, const char* layout)
      : CPopDlg(parent, rc), name_(name), layout_(layout) {}
  const char* GetDlgResource(const char* what) override;

 protected:
  DuiLib::CControlUI* Find(const char* name) const { return m_PaintManager.FindControl(name); }
  bool Refuse(const char* control, const char* key);
  void CloseConfirmed();

 private:
  const char* name_;
  const char* layout_;
};

class CQInputDlg : public CSnapDlg {
 public:
  CQInputDlg(DuiLib::HWND parent, const DuiLib::RECT& rc);
  std::string text;  // preset by the caller, the typed text after OK
};

class CDirectWnd : public CSnapDlg {
 public:
  // `source` is the snap's source path, shown as the mount point it lies on.
  CDirectWnd(DuiLib::HWND parent, const DuiLib::RECT& rc, std::string source);
  std::string mount_point;  // the chosen mount point after OK

 private:
  std::string source_;
};

class CGalleryWnd : public CSnapDlg {
 public:
  CGalleryWnd(DuiLib::HWND parent, const DuiLib::RECT& rc);
  // Takes a name the save dialog gave ("x" becomes "x.db").
  void UseSavePath(const std::string& chosen);
  std::string path;
  int count = 0;
};

class CEncryptWnd : public CSnapDlg {
 public:
  CEncryptWnd(DuiLib::HWND parent, const DuiLib::RECT& rc);
  ~CEncryptWnd() override;
  std::string user, password;  // the password is wiped with the dialog
};

// What the search dialog's criterion controls hold.
struct SearchFields {
  int type_item = 0;
  std::string name, folder, size_min, size_max;
  int date1[3] = {1970, 1, 1}, date2[3] = {1970, 1, 1};  // year, month, day
};

// The query of a criterion (1 type, 2 name, 3 folder, 4 size, 5 date, 6 duplicates: no query),
// or the control and general text that refuse it.
struct SearchQuery {
  bool ok = false;
  std::string query;
  const char* control = nullptr;
  const char* key = nullptr;
};
SearchQuery BuildSearchQuery(int mode, const SearchFields& fields);

class CSearchWnd : public CSnapDlg {
 public:
  CSearchWnd(DuiLib::HWND parent, const DuiLib::RECT& rc);
  int mode = 1;
  std::string query;
};
