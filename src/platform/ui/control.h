#pragma once
// The controls' common base and the layout containers. Each control stands for one Qt widget
// (an edit is a QLineEdit, a button a QPushButton...), so input methods, clipboard, focus and
// the desktop's look come from Qt; the control adds the name it is found by, the attributes of
// the skin's layouts and the notifications its window receives. A container owns its child
// controls; a window's paint manager owns the root. User-interface thread only.
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/ui_types.h"

class QBoxLayout;
class QStackedWidget;


namespace DuiLib {

class CPaintManagerUI;

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual const char* GetClass() const { return "Control"; }

  const std::string& GetName() const { return name_; }
  void SetName(std::string_view name);

  virtual std::string GetText() const { return text_; }
  virtual void SetText(const char* text);
  void SetText(const std::string& text) { SetText(text.c_str()); }

  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  void SetToolTip(const char* text);
  std::string GetToolTip() const;
  // Background and text colours as 0xAARRGGBB.
  void SetBkColor(std::uint32_t argb);
  void SetTextColor(std::uint32_t argb);
  // A picture from the skin package ("image/x.png") behind the control: on a button it is the
  // button's picture, drawn at its own size. An entry the package lacks, or that does not
  // decode, leaves the control as it was.
  void SetBkImage(const char* entry);
  // The entry of the picture the control shows; empty before one was set.
  const std::string& GetBkImage() const { return bk_image_; }
  // Fixed sizes; 0 lets the layout decide.
  void SetFixedWidth(int cx);
  void SetFixedHeight(int cy);
  // Where the control lies in its window's client area.
  RECT GetPos() const;
  void Invalidate();
  void SetFocus();

  // One attribute of the skin's layouts ("name", "text", "width", "bkcolor"...). Unknown
  // attributes are ignored, so a skin may carry attributes for later versions.
  virtual void SetAttribute(std::string_view name, std::string_view value);

  // Timers (wParam is the id) and other events addressed to this control.
  virtual void DoEvent(TEventUI& event);
  // Message 0x440 posted to the window with this control as lParam.
  virtual void OnUserEvent(WPARAM wParam) { (void)wParam; }
  // The toolkit's own posts to a control (a worker's report to a tree, for instance).
  virtual void OnToolkitMessage(WPARAM wParam) { (void)wParam; }
  // What a click does, for code and tests that press the control themselves.
  virtual bool Activate();

  CPaintManagerUI* GetManager() const { return manager_; }
  CControlUI* GetParent() const { return parent_; }
  QWidget* GetWidget() const { return widget_.data(); }

  // Joins the control (and its children) to a window, or leaves it (null).
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);
  // The control of that name at or below this one.
  virtual CControlUI* FindControl(std::string_view name);

 protected:
  // Takes the widget this control stands for; the control deletes it with itself.
  void SetWidget(QWidget* widget);
  // Sends a notification to the window, when the control belongs to one.
  void Notify(const char* type, WPARAM wParam = 0, LPARAM lParam = 0);
  // The widget's style sheet from the colours set.
  void ApplyColours();

  std::string text_;

 private:
  QPointer<QWidget> widget_;
  std::string name_;
  CPaintManagerUI* manager_ = nullptr;
  CControlUI* parent_ = nullptr;
  bool visible_ = true;
  bool enabled_ = true;
  std::uint32_t bk_colour_ = 0;
  std::string bk_image_;
  std::uint32_t text_colour_ = 0;
};

// A control with children laid out one after another.
class CContainerUI : public CControlUI {
 public:
  enum class Direction { kVertical, kHorizontal };
  explicit CContainerUI(Direction direction = Direction::kVertical);
  ~CContainerUI() override;
  const char* GetClass() const override { return "Container"; }

  // Appends a child and takes it over; returns it.
  CControlUI* Add(std::unique_ptr<CControlUI> child);
  bool Remove(CControlUI* child);
  void RemoveAll();
  int GetCount() const { return int(items_.size()); }
  CControlUI* GetItemAt(int index) const;

  void SetAttribute(std::string_view name, std::string_view value) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
  CControlUI* FindControl(std::string_view name) override;

 protected:
  // A container whose own widget places the children (the tab layout's stack).
  explicit CContainerUI(QWidget* own);
  // A container on a widget of its own kind (null: a plain one), laying the children out in
  // `direction`.
  CContainerUI(QWidget* own, Direction direction);
  // Puts the child's widget into this container's widget.
  virtual void PlaceChild(CControlUI* child);
  virtual void UnplaceChild(CControlUI* child);

 private:
  QBoxLayout* layout_ = nullptr;
  std::vector<std::unique_ptr<CControlUI>> items_;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  CVerticalLayoutUI() : CContainerUI(Direction::kVertical) {}
  const char* GetClass() const override { return "VerticalLayout"; }
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  CHorizontalLayoutUI() : CContainerUI(Direction::kHorizontal) {}
  const char* GetClass() const override { return "HorizontalLayout"; }
};

// Children stacked on one another, one shown at a time.
class CTabLayoutUI : public CContainerUI {
 public:
  CTabLayoutUI();
  const char* GetClass() const override { return "TabLayout"; }
  bool SelectItem(int index);
  int GetCurSel() const;
  void SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  void PlaceChild(CControlUI* child) override;
  void UnplaceChild(CControlUI* child) override;

 private:
  QStackedWidget* stack_;
  int pending_sel_ = 0;  // "selectedid" read before the children exist
};

// Layout attribute helpers shared by the controls and the builder.
bool ParseBool(std::string_view value);
int ParseInt(std::string_view value, int fallback = 0);
// "#AARRGGBB", "#RRGGBB", "0xAARRGGBB" or a decimal number.
std::uint32_t ParseColour(std::string_view value);
// "a,b,c,d" into up to four numbers; false when the text holds fewer.
bool ParseInts(std::string_view value, int* out, int count);

// Cuts the handlers a control connected to the signals of its widget `widget` (connected
// without a context object, so the widget is their receiver), so that none reaches a control
// being destroyed. Qt's own connections stay: the accessibility cache hears of the widget's end
// and drops its reader of it, which a later widget at the same address would be read through.
void DisconnectHandlers(QObject* widget);

}  // namespace DuiLib
