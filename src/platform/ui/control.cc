/*
 * Wraps Qt widgets in the skin toolkit's control tree. Each CControlUI owns one QWidget and maps
 * skin layout attributes onto it. CContainerUI owns its children through unique_ptr and lays their
 * widgets out in a vertical or horizontal box. CTabLayoutUI shows one child at a time in a
 * QStackedWidget. Controls register with a paint manager by name, which is why SetName and
 * SetManager unregister before a change and register after it.
 */
#include "platform/ui/control.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QStackedWidget>
#include <QWidget>

#include <charconv>
#include <cstdio>

#include "platform/toolkit/packet_ui.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/ui_timers.h"

namespace DuiLib {

// Only "true" and "1" count as true; "True" or "yes" are false.
bool ParseBool(std::string_view value) { return value == "true" || value == "1"; }

int ParseInt(std::string_view value, int fallback) {
  int v = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  // The whole text must be a number: "12px" or "" gives the fallback.
  return ec == std::errc() && end == value.data() + value.size() ? v : fallback;
}

std::uint32_t ParseColour(std::string_view value) {
  int base = 10;
  if (value.starts_with("#")) {
    value.remove_prefix(1);
    base = 16;
  } else if (value.starts_with("0x") || value.starts_with("0X")) {
    value.remove_prefix(2);
    base = 16;
  }
  std::uint32_t v = 0;
  std::from_chars(value.data(), value.data() + value.size(), v, base);
  // Example: "#FF0000" becomes 0xFFFF0000, while "#80FF0000" keeps its alpha of 0x80. Text that
  // does not parse gives 0, which ApplyColours treats as no colour.
  if (base == 16 && value.size() == 6) v |= 0xFF000000u;  // #RRGGBB is opaque
  return v;
}

bool ParseInts(std::string_view value, int* out, int count) {
  for (int i = 0; i < count; ++i) {
    size_t comma = value.find(',');
    std::string_view part = value.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out[i]);
    if (ec != std::errc()) return false;
    // Fewer parts than count fail, and out may already hold the earlier values. Parts beyond count
    // are ignored. "1, 2,3,4" reads as 1,2,3,4 because leading spaces are skipped.
    if (comma == std::string_view::npos) return i == count - 1;
    value.remove_prefix(comma + 1);
  }
  return true;
}

namespace {

QString CssColour(std::uint32_t argb) {
  char buf[48];
  // Example: 0x80FF0000 gives "rgba(255,0,0,128)".
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%u)", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF,
                argb & 0xFF, argb >> 24);
  return QString::fromLatin1(buf);
}

}  // namespace

// Drops every connection from the widget's signals whose receiver is the widget itself.
void DisconnectHandlers(QObject* widget) { QObject::disconnect(widget, nullptr, widget, nullptr); }

CControlUI::CControlUI() { SetWidget(new QWidget); }

CControlUI::~CControlUI() {
  // Leaving the manager first stops this control's timers and unregisters it while the object is
  // still whole.
  SetManager(nullptr, nullptr);
  if (QWidget* w = widget_.data()) {
    DisconnectHandlers(w);
    delete w;
  }
}

void CControlUI::SetWidget(QWidget* widget) {
  // The control owns its widget, and a replaced widget is disconnected and deleted. This is how
  // the container constructors swap out the plain QWidget made by CControlUI's constructor.
  if (QWidget* old = widget_.data()) {
    DisconnectHandlers(old);
    delete old;
  }
  widget_ = widget;
}

void CControlUI::SetName(std::string_view name) {
  CPaintManagerUI* manager = manager_;
  // Unregistering under the old name and registering under the new one keeps the manager's lookup
  // by name in step.
  if (manager) manager->UnregisterControl(this);
  name_ = name;
  if (QWidget* w = GetWidget()) {
    const QString skin_name = QString::fromUtf8(name_.data(), int(name_.size()));
    w->setObjectName(skin_name);
    // Assistive tools name a button, a label or a drop-down list by the text it shows; every
    // other control (an edit, a list, a tree, the thumbnail grid, a panel) shows none, so its
    // skin name names it.
    if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLabel*>(w) && !qobject_cast<QComboBox*>(w))
      w->setAccessibleName(skin_name);
  }
  if (manager) manager->RegisterControl(this);
}

// Only stores the text; the base widget shows nothing of it.
void CControlUI::SetText(const char* text) { text_ = text ? text : ""; }

void CControlUI::SetVisible(bool visible) {
  visible_ = visible;
  if (QWidget* w = GetWidget()) w->setVisible(visible);
}

void CControlUI::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (QWidget* w = GetWidget()) w->setEnabled(enabled);
}

void CControlUI::SetToolTip(const char* text) {
  // Escaped so that markup in a skin text shows as written. GetToolTip therefore gives the escaped
  // form, for example "a&lt;b" for "a<b".
  if (QWidget* w = GetWidget()) w->setToolTip(QString::fromUtf8(text ? text : "").toHtmlEscaped());
}

std::string CControlUI::GetToolTip() const {
  QWidget* w = GetWidget();
  return w ? w->toolTip().toStdString() : std::string();
}

void CControlUI::SetBkColor(std::uint32_t argb) {
  bk_colour_ = argb;
  ApplyColours();
}

void CControlUI::SetTextColor(std::uint32_t argb) {
  text_colour_ = argb;
  ApplyColours();
}

void CControlUI::ApplyColours() {
  QWidget* w = GetWidget();
  if (!w) return;
  // Only this widget, not its children, takes the colours.
  QString sheet;
  // A colour of 0 counts as unset, so fully transparent black cannot be chosen.
  if (bk_colour_) sheet += "background-color:" + CssColour(bk_colour_) + ";";
  if (text_colour_) sheet += "color:" + CssColour(text_colour_) + ";";
  // A plain QWidget paints a style-sheet background only with WA_StyledBackground.
  w->setAttribute(Qt::WA_StyledBackground, bk_colour_ != 0);
  // The "#name" selector keeps the rule off child widgets. Without an object name the selector
  // would match nothing, so the next line sets the rule unscoped.
  w->setStyleSheet(sheet.isEmpty() ? QString() : "#" + w->objectName() + "{" + sheet + "}");
  if (w->objectName().isEmpty() && !sheet.isEmpty()) w->setStyleSheet(sheet);
}

void CControlUI::SetBkImage(const char* entry) {
  QWidget* w = GetWidget();
  const std::string* bytes = CPacketUI::GetImgData(entry);
  // A missing entry, or bytes Qt cannot decode, leaves the previous picture and bk_image_ as they
  // were.
  if (!w || !bytes) return;
  QPixmap pixmap;
  if (!pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), uint(bytes->size())))
    return;
  bk_image_ = entry;
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    // A button's own painting covers its background: the picture goes on its face.
    button->setIcon(QIcon(pixmap));
    button->setIconSize(pixmap.size());
    return;
  }
  QPalette palette = w->palette();
  // Other widgets get the picture as their Window brush, which Qt tiles, and fill their background
  // with it.
  palette.setBrush(QPalette::Window, QBrush(pixmap));
  w->setPalette(palette);
  w->setAutoFillBackground(true);
}

void CControlUI::SetFixedWidth(int cx) {
  if (QWidget* w = GetWidget(); w && cx > 0) w->setFixedWidth(cx);
}

void CControlUI::SetFixedHeight(int cy) {
  if (QWidget* w = GetWidget(); w && cy > 0) w->setFixedHeight(cy);
}

RECT CControlUI::GetPos() const {
  QWidget* w = GetWidget();
  if (!w) return {};
  // Example: a 100 by 30 widget at (10,20) in its window gives {10,20,110,50}; a top-level widget
  // starts at (0,0).
  QPoint at = w->window() == w ? QPoint(0, 0) : w->mapTo(w->window(), QPoint(0, 0));
  return {at.x(), at.y(), at.x() + w->width(), at.y() + w->height()};
}

void CControlUI::Invalidate() {
  if (QWidget* w = GetWidget()) w->update();
}

void CControlUI::SetFocus() {
  if (QWidget* w = GetWidget()) w->setFocus(Qt::OtherFocusReason);
}

// Unknown attribute names are ignored. v gives the setters that take C strings a terminated copy.
void CControlUI::SetAttribute(std::string_view name, std::string_view value) {
  std::string v(value);
  if (name == "name") {
    SetName(value);
  } else if (name == "text") {
    SetText(v.c_str());
  } else if (name == "tooltip") {
    SetToolTip(v.c_str());
  } else if (name == "visible") {
    SetVisible(ParseBool(value));
  } else if (name == "enabled") {
    SetEnabled(ParseBool(value));
  } else if (name == "width") {
    SetFixedWidth(ParseInt(value));
  } else if (name == "height") {
    SetFixedHeight(ParseInt(value));
  } else if (name == "bkcolor") {
    SetBkColor(ParseColour(value));
  } else if (name == "textcolor") {
    SetTextColor(ParseColour(value));
  } else if (name == "bkimage") {
    SetBkImage(v.c_str());
  } else if (name == "mouse") {
    // mouse="false": the pointer passes through to what lies below (a label over a picture).
    if (QWidget* w = GetWidget()) w->setAttribute(Qt::WA_TransparentForMouseEvents, !ParseBool(value));
  } else if (name == "font") {
    // The font attribute sets a pixel size and is ignored unless it parses above zero.
    if (QWidget* w = GetWidget(); w && ParseInt(value) > 0) {
      QFont font = w->font();
      font.setPixelSize(ParseInt(value));
      w->setFont(font);
    }
  }
}

void CControlUI::DoEvent(TEventUI& event) { (void)event; }

bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  // With the same manager, only the parent changes, so the control is not registered twice.
  if (manager_ == manager) {
    parent_ = parent;
    return;
  }
  if (manager_) {
    manager_->KillTimer(this);
    manager_->UnregisterControl(this);
  }
  manager_ = manager;
  parent_ = parent;
  if (manager_) manager_->RegisterControl(this);
}

CControlUI* CControlUI::FindControl(std::string_view name) {
  return name_ == name ? this : nullptr;
}

void CControlUI::Notify(const char* type, WPARAM wParam, LPARAM lParam) {
  if (manager_) manager_->SendNotify(this, type, wParam, lParam);
}

CContainerUI::CContainerUI(Direction direction) : CContainerUI(nullptr, direction) {}

// own, when given, replaces the default QWidget before the layout is built on it. Constructing the
// layout with w as parent installs it on w. Zero margins and spacing leave the inset and
// childpadding attributes to set them.
CContainerUI::CContainerUI(QWidget* own, Direction direction) {
  if (own) SetWidget(own);
  QWidget* w = GetWidget();
  layout_ = direction == Direction::kVertical ? static_cast<QBoxLayout*>(new QVBoxLayout(w))
                                              : new QHBoxLayout(w);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

CContainerUI::~CContainerUI() { RemoveAll(); }

CControlUI* CContainerUI::Add(std::unique_ptr<CControlUI> child) {
  CControlUI* c = child.get();
  // items_ takes ownership before placing, so a tab layout's PlaceChild already counts the new
  // child. The manager is set last.
  items_.push_back(std::move(child));
  PlaceChild(c);
  c->SetManager(GetManager(), this);
  return c;
}

bool CContainerUI::Remove(CControlUI* child) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() != child) continue;
    UnplaceChild(child);
    // Erasing destroys the child, whose destructor leaves the manager and deletes its widget.
    items_.erase(it);
    return true;
  }
  return false;
}

void CContainerUI::RemoveAll() {
  while (!items_.empty()) Remove(items_.back().get());
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? items_[size_t(index)].get() : nullptr;
}

void CContainerUI::PlaceChild(CControlUI* child) {
  if (QWidget* w = child->GetWidget(); w && layout_) layout_->addWidget(w);
}

void CContainerUI::UnplaceChild(CControlUI* child) {
  if (QWidget* w = child->GetWidget(); w && layout_) layout_->removeWidget(w);
}

void CContainerUI::SetAttribute(std::string_view name, std::string_view value) {
  int v[4];
  // The inset value is "left,top,right,bottom". A value that does not give four numbers falls
  // through to CControlUI, which ignores that name.
  if (name == "inset" && layout_ && ParseInts(value, v, 4)) {
    layout_->setContentsMargins(v[0], v[1], v[2], v[3]);
  } else if (name == "childpadding" && layout_) {
    layout_->setSpacing(ParseInt(value));
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CControlUI::SetManager(manager, parent);
  // Children follow their container to the same manager, with the container as their parent.
  for (auto& item : items_) item->SetManager(manager, this);
}

CControlUI* CContainerUI::FindControl(std::string_view name) {
  // The search is depth-first: the container's own name wins, then the children in the order they
  // were added.
  if (CControlUI* self = CControlUI::FindControl(name)) return self;
  for (auto& item : items_)
    if (CControlUI* found = item->FindControl(name)) return found;
  return nullptr;
}

// Builds no box layout; CTabLayoutUI places its pages on the stack itself.
CContainerUI::CContainerUI(QWidget* own) { SetWidget(own); }

CTabLayoutUI::CTabLayoutUI() : CContainerUI(new QStackedWidget) {
  // The widget given to the base constructor is the QStackedWidget made just above, so the cast
  // holds.
  stack_ = static_cast<QStackedWidget*>(GetWidget());
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  stack_->setCurrentIndex(index);
  return true;
}

int CTabLayoutUI::GetCurSel() const { return stack_->currentIndex(); }

void CTabLayoutUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selectedid") {
    // selectedid may arrive before the pages exist, so it is remembered and PlaceChild selects it
    // when that page arrives. Example: selectedid="2" with no pages fails here and takes effect
    // when the third child is added.
    pending_sel_ = ParseInt(value);
    SelectItem(pending_sel_);
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

void CTabLayoutUI::PlaceChild(CControlUI* child) {
  if (QWidget* w = child->GetWidget()) stack_->addWidget(w);
  if (GetCount() - 1 == pending_sel_) SelectItem(pending_sel_);
}

void CTabLayoutUI::UnplaceChild(CControlUI* child) {
  // removeWidget only takes the page off the stack; the child's destructor deletes the widget.
  if (QWidget* w = child->GetWidget()) stack_->removeWidget(w);
}

}  // namespace DuiLib
