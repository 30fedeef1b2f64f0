#pragma once
// What the tests of the add-task dialogs and the bottom panel share: application folders in a
// temp folder, certificates written there in their UTF-16 form, the registry's certificate
// reader, and a way to run a dialog modally while a step works its controls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "netenginer/wide_text.h"
#include "platform/os/app_folders.h"
#include "platform/ui/form_controls.h"
#include "platform/ui/pop_dlg.h"
#include "support/qt/ui_driver.h"
#include "webengine/certificate_reader.h"
#include "webengine/engine_folders.h"
#include "webengine/task_registry.h"

namespace tess_test {

// A certificate of one site: its name and address, whether it needs a login and its channels
// as (name, address) pairs.
inline std::string CertificateXml(const std::string& name, const std::string& url, bool login,
                                  const std::vector<std::pair<std::string, std::string>>& channels) {
  std::string items;
  for (const auto& [n, u] : channels) items += "<Item Name=\"" + n + "\" URL=\"" + u + "\" Version=\"1\"/>";
  return "<Cert><Request><Data><FilterType>图片</FilterType><WebEntry><Item Name=\"" + name + "\" URL=\"" + url +
         "\"/></WebEntry></Data></Request><Certificate><Data><FilterType>图片</FilterType>"
         "<Warning Level=\"0\" Description=\"test\"/><LoginRequire>" + (login ? "YES" : "NO") +
         "</LoginRequire><WebDirection>" + items + "</WebDirection></Data></Certificate></Cert>";
}

inline void WriteCertificate(const std::string& file, const std::string& xml) {
  std::u16string text(xml.size() + 1, u'\0');
  text.resize(size_t(AnsiToWide(xml.data(), int(xml.size()), text.data(), int(text.size()))));
  std::ofstream out(std::filesystem::path(ModuleFolder()) / file, std::ios::binary);
  for (char16_t c : text) {
    out.put(char(c & 0xFF));
    out.put(char(c >> 8));
  }
}

class TaskDialogFixture : public ::testing::Test {
 protected:
  TaskDialogFixture() { InstallCertificateReader(); }
  ~TaskDialogFixture() override { qorBinder::Cleanup(); }

  // Runs the dialog modally while `step` works it; a dialog the step left unconfirmed is
  // cancelled. Returns the modal result.
  int Run(DuiLib::CPopDlg& dlg, const char* name, std::function<void()> step) {
    WhenShown(name, [&dlg, step](QWidget*) {
      step();
      if (dlg.GetResult() != DuiLib::IDOK) dlg.Close(DuiLib::IDCANCEL);
    });
    return dlg.ShowModal();
  }

  template <typename T = DuiLib::CControlUI>
  static T* Get(DuiLib::CPopDlg& dlg, const std::string& name) {
    auto* c = dynamic_cast<T*>(dlg.m_PaintManager.FindControl(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  static void Press(DuiLib::CPopDlg& dlg, const char* name) { Get(dlg, name)->Activate(); }
  static void SetText(DuiLib::CPopDlg& dlg, const char* name, const std::string& text) {
    Get(dlg, name)->SetText(text);
  }
  // Chooses a combo item as the user does (with its notification).
  static void Choose(DuiLib::CPopDlg& dlg, const std::string& combo, int index) {
    Get<DuiLib::CComboUI>(dlg, combo)->SelectItem(index, true);
  }
  static int ChooseText(DuiLib::CPopDlg& dlg, const std::string& combo, const std::string& text) {
    auto* c = Get<DuiLib::CComboUI>(dlg, combo);
    for (int i = 0; i < c->GetCount(); ++i) {
      if (c->GetItemText(i) == text) {
        c->SelectItem(i, true);
        return i;
      }
    }
    ADD_FAILURE() << text << " is not in " << combo;
    return -1;
  }
  // The balloon last shown: (control, text).
  static std::pair<std::string, std::string> Tip(DuiLib::CPopDlg& dlg) {
    const DuiLib::TrackTooltip& t = dlg.m_PaintManager.GetLastTooltip();
    return {t.control, t.text};
  }

  EngineFolders folders_;
};

}  // namespace tess_test
