#pragma once
// A text box of formatted runs over a QTextBrowser: appended runs carry their own colour,
// size, weight, slant, underline and link; texts always go in as characters, never as markup.
// Notifications: "textchanged", "return" (Enter without Shift, when the box does not take
// line breaks), "link" (wParam points at the link's target, valid during the call).
// User-interface thread only.
#include <cstdint>
#include <string>

#include "platform/ui/control.h"

class QTextBrowser;

namespace DuiLib {

struct TextRun {
  std::uint32_t colour = 0;  // 0xRRGGBB
  int size_twips = 0;        // 0: the box's size; 20 twips are one point
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::string link;          // a target makes the run a link
};

class CRichEditUI : public CControlUI {
 public:
  CRichEditUI();
  ~CRichEditUI() override;
  const char* GetClass() const override { return "RichEdit"; }
  void SetAttribute(std::string_view name, std::string_view value) override;

  std::string GetText() const override;
  void SetText(const char* text) override;
  void AppendText(const char* text, const TextRun& run = {});
  // The format of everything in the box and of what is typed next.
  void SetCharFormat(const TextRun& run);
  void SetReadOnly(bool read_only);
  // At most `chars` characters may be typed (0: no limit).
  void SetLimitText(int chars) { limit_ = chars; }
  int GetLimitText() const { return limit_; }
  // Enter makes a line break instead of "return".
  void SetWantReturn(bool want) { want_return_ = want; }
  void SetSelAll();
  void ScrollToEnd();

 private:
  friend class RichEditKeys;
  bool want_return_ = false;
  QTextBrowser* box_;
  QObject* keys_;
  int limit_ = 0;
  bool trimming_ = false;
};

// A button that shows a colour and lets the user pick another; "colorchanged" with the new
// colour (0xRRGGBB) as wParam.
class CColorPickerUI : public CControlUI {
 public:
  CColorPickerUI();
  const char* GetClass() const override { return "ColorPicker"; }
  std::uint32_t GetColor() const { return colour_; }
  void SetColor(std::uint32_t rgb);
  // Takes a colour as the user's choice would (with the notification when it differs).
  void ChooseColor(std::uint32_t rgb);
  void SetAttribute(std::string_view name, std::string_view value) override;

 private:
  std::uint32_t colour_ = 0;
};

}  // namespace DuiLib
