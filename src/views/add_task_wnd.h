#pragma once
// The dialogs that make download tasks, a modal one for every task kind: pick a site's
// certificate, type or load an entry, keep the entry for later, confirm. A
// confirmed dialog has completed the registry's task template, which the bottom panel then
// hands to the task list. `CAddWebWnd` is the web-address dialog and the base of the others;
// the URL-rule dialog lives in add_rule_wnd.h.
// User-interface thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/pop_dlg.h"
#include "webengine/task_record.h"

class CWebEntryList;

class CAddWebWnd : public DuiLib::CPopDlg {
 public:
  CAddWebWnd(DuiLib::HWND parent, const DuiLib::RECT& rc);

  const char* GetDlgResource(const char* what) override;

  // The registry's template this dialog filled; null until a certificate was chosen.
  TaskRecord* GetTemplate() const { return template_; }

  // The certificates and saved entries the combos offer.
  virtual void ListCertificates(std::vector<std::string>* names);
  virtual void ListSavedEntries(std::vector<std::string>* names);
  // Wires the dialog's own controls at "windowinit".
  virtual void InitControls() {}
  virtual void OnWindowInit();
  // The OK handler: checks and fills the template and closes confirmed, or shows a balloon
  // on the offending control and returns false.
  virtual bool Accept();
  // Writes the entry file of `text`; its name, or null when it could not be written.
  virtual const char* SaveEntry(const char* text);
  virtual void OnEntrySaved() {}
  virtual void OnSaveConfig();
  virtual void OnCertificateChosen(SiteDescription* site) { (void)site; }
  // The entry text of a saved entry, or null; valid until the next read.
  virtual const char* ReadSavedEntry(const char* name);
  virtual void OnEntryLoaded() {}

 public:
  // What distinguishes the kinds.
  struct KindInfo {
    int kind;             // the certificates' kind
    int entry_kind;       // the saved entries' kind
    const char* name;     // window and class name
    const char* layout;   // main layout
    size_t entry_min;     // "webentry" must have more bytes than this
    const char* short_key;  // the text shown when it has not
  };
 protected:
  CAddWebWnd(DuiLib::HWND parent, const DuiLib::RECT& rc, const KindInfo& info);
  const KindInfo& Info() const { return info_; }

  void RegisterNotify() override;
  DuiLib::CControlUI* Find(const char* name) const { return m_PaintManager.FindControl(name); }
  // The balloon titled "hint" with the general text `key` on the control; returns false.
  bool Refuse(const char* control, const char* key);
  bool RefuseText(const char* control, const std::string& text);
  // True when the text of `control` has more than `minimum` bytes.
  bool GetControlTextMin(const char* control, size_t minimum);
  // The same, copying the text into `field`; false (field untouched) when it is too short or
  // does not fit the field.
  bool TakeControlText(const char* control, size_t minimum, char* field, size_t field_size);
  template <size_t N>
  bool TakeControlText(const char* control, size_t minimum, char (&field)[N]) {
    return TakeControlText(control, minimum, field, N);
  }
  // The template with a site description, else the "NoCert" balloon.
  bool RequireSite();
  // The entry into the template's entry text, with the kind's balloons.
  bool TakeEntry();
  // As TakeEntry, for a web address: one the program cannot fetch gets a balloon that says why.
  bool TakeWebEntry();
  void CloseConfirmed();
  void SetTextOf(const char* control, const std::string& text);

  TaskRecord* template_ = nullptr;
  std::string read_buffer_;  // the last saved entry read

 private:
  void OnSelectCert(int index);
  void OnSelectWeb();
  KindInfo info_;
};

// A forum page: an address and an HTML entry, saved together around "<>".
class CAddBbsWnd : public CAddWebWnd {
 public:
  CAddBbsWnd(DuiLib::HWND parent, const DuiLib::RECT& rc);
  bool Accept() override;
  const char* SaveEntry(const char* text) override;
  const char* ReadSavedEntry(const char* name) override;
  void OnEntryLoaded() override;

 private:
  // Laid out as a payload whose text field holds the HTML entry.
  TaskPayload block_{};
};

// A single page.
class CAddPageWnd : public CAddWebWnd {
 public:
  CAddPageWnd(DuiLib::HWND parent, const DuiLib::RECT& rc);
};

// A local folder searched through the local transport.
class CAddFileWnd : public CAddWebWnd {
 public:
  CAddFileWnd(DuiLib::HWND parent, const DuiLib::RECT& rc);
  bool Accept() override;
};

// A site with a login and a choice of channels; each ticked channel becomes a task.
class CAddUserWnd : public CAddWebWnd {
 public:
  static constexpr int kMaxChannels = 64;
  CAddUserWnd(DuiLib::HWND parent, const DuiLib::RECT& rc);

  void InitControls() override;
  bool Accept() override;
  void OnCertificateChosen(SiteDescription* site) override;
  DuiLib::IDialogBuilderCallback* GetMainCallback() override { return &builder_; }

  // The ticked channels of a confirmed run, in ascending order.
  const std::vector<int>& GetChannels() const { return channels_; }
  // Sets the template's entry text to the address of channel `index`; false when there is no
  // such channel or its address does not fit.
  bool UseChannel(int index);

 private:
  class Builder : public DuiLib::IDialogBuilderCallback {
   public:
    std::unique_ptr<DuiLib::CControlUI> CreateControl(const char* name) override;
  };
  void ToggleAll();
  Builder builder_;
  CWebEntryList* list_ = nullptr;
  bool toggled_ = false;
  std::vector<int> channels_;
};

// The UTF-8 form of a certificate text, cut on a character boundary to below `max_bytes`.
std::string NarrowCertificateText(const std::u16string& text, size_t max_bytes);
