#pragma once
// The form controls of the layouts, each over the Qt widget that does its job: labels,
// buttons, options and check boxes, edits, combo boxes, sliders and date pickers. Their
// notifications, in the order a window receives them:
//   button   "hover" when the pointer comes over it, "click"
//   option   "click", then "selectchanged" of the option that lost the selection (when its
//            group had one), then "selectchanged" of the one that took it
//   edit     "newwindow" when it becomes active for typing, "textchanged" as the text is
//            edited, "return" on Enter, "delwindow" when it stops being active
//   combo    "newwindow" / "delwindow" as its list opens and closes, "itemselect" on a choice
//   slider   "valuechanged"; date picker "valuechanged"
// User-interface thread only.
#include <string>
#include <vector>

#include "platform/ui/control.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QSlider;
class QAbstractButton;

namespace DuiLib {

// A line of text, or with "multiline" a wrapped text. Always plain text: what it shows is
// never read as markup.
class CLabelUI : public CControlUI {
 public:
  CLabelUI();
  const char* GetClass() const override { return "Label"; }
  void SetText(const char* text) override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  // One of the desktop's standard icons: "information", "question", "error", "warning".
  void SetStandardIcon(std::string_view which);

 protected:
  QLabel* label_;
};

class CTextUI : public CLabelUI {
 public:
  CTextUI();
  const char* GetClass() const override { return "Text"; }
};

class CButtonUI : public CControlUI {
 public:
  CButtonUI();
  ~CButtonUI() override;
  const char* GetClass() const override { return "Button"; }
  void SetText(const char* text) override;
  bool Activate() override;

 protected:
  explicit CButtonUI(QAbstractButton* button);
  // What a press does after "click" (options change their selection).
  virtual void OnPressed() {}
  QAbstractButton* button_;

 private:
  friend class ButtonFilter;
  void Hovered() { Notify("hover"); }
  QObject* filter_;  // hover and arrow keys
};

// A selectable button; options that share a group name select one at a time.
class COptionUI : public CButtonUI {
 public:
  COptionUI();
  ~COptionUI() override;
  const char* GetClass() const override { return "Option"; }
  bool IsSelected() const { return selected_; }
  // Changes the selection, with "selectchanged" notifications when it changes.
  void Selected(bool selected);
  const std::string& GetGroup() const { return group_; }
  void SetGroup(std::string_view group);
  void SetAttribute(std::string_view name, std::string_view value) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;

 protected:
  explicit COptionUI(QAbstractButton* button);
  void OnPressed() override;

 private:
  void Show(bool selected);
  std::string group_;
  bool selected_ = false;
};

class CCheckBoxUI : public COptionUI {
 public:
  CCheckBoxUI();
  const char* GetClass() const override { return "CheckBox"; }
  bool GetCheck() const { return IsSelected(); }
  void SetCheck(bool check) { Selected(check); }
};

class CEditUI : public CControlUI {
 public:
  CEditUI();
  ~CEditUI() override;
  const char* GetClass() const override { return "Edit"; }
  std::string GetText() const override;
  void SetText(const char* text) override;
  void SetAttribute(std::string_view name, std::string_view value) override;

  // Accepts digits only.
  void SetNumberOnly(bool number_only);
  bool IsNumberOnly() const { return number_only_; }
  // At most `chars` characters (0: no limit).
  void SetMaxChar(int chars);
  int GetMaxChar() const;
  void SetReadOnly(bool read_only);
  void SetPasswordMode(bool password);
  // Typed letters are turned to lower (or upper) case as they come.
  void SetLowerCase(bool lower);
  void SetUpperCase(bool upper);
  // Accepts only characters of `allowed` (empty: all).
  void SetCharFilter(const std::string& allowed);
  // True while the edit is active for typing (between "newwindow" and "delwindow").
  bool IsActive() const { return active_; }

 private:
  friend class EditFocusFilter;
  void UpdateValidator();
  void Activated(bool active);
  QLineEdit* edit_;
  QObject* focus_filter_;
  bool number_only_ = false;
  bool lower_ = false, upper_ = false;
  std::string filter_;
  bool active_ = false;
};

class CComboUI : public CControlUI {
 public:
  CComboUI();
  const char* GetClass() const override { return "Combo"; }
  // Appends an item with its text and a number the caller keeps with it.
  int AddItem(const char* text, std::uintptr_t data = 0);
  void RemoveAll();
  int GetCount() const;
  int GetCurSel() const;
  // Selects an item (-1: none); "itemselect" only with `notify`.
  bool SelectItem(int index, bool notify = false);
  std::string GetItemText(int index) const;
  std::uintptr_t GetItemData(int index) const;
  std::string GetText() const override;
  void SetText(const char* text) override;
  bool IsDropped() const { return dropped_; }
  // Opens or closes the list as a click would.
  void ShowDropDown(bool show);

 private:
  friend class ComboBox;
  void Dropped(bool dropped);
  QComboBox* combo_;
  bool dropped_ = false;
};

class CSliderUI : public CControlUI {
 public:
  CSliderUI();
  const char* GetClass() const override { return "Slider"; }
  void SetMinValue(int v);
  void SetMaxValue(int v);
  void SetValue(int v);
  int GetValue() const;
  void SetAttribute(std::string_view name, std::string_view value) override;

 private:
  QSlider* slider_;
};

class CDateTimeUI : public CControlUI {
 public:
  CDateTimeUI();
  const char* GetClass() const override { return "DateTime"; }
  void SetDate(int year, int month, int day);
  void GetDate(int* year, int* month, int* day) const;
  std::string GetText() const override;

 private:
  QDateEdit* date_;
};

}  // namespace DuiLib
