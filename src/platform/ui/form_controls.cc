/*
 * Gives each layout control a Qt widget and turns that widget's signals into the toolkit's
 * notifications. Each constructor hands its widget to SetWidget and connects the signals. Small
 * event filters and subclasses (ButtonFilter, EditFocusFilter, ComboBox, DateBox) catch what the
 * signals do not report, such as hover, focus and the list opening, and call back into the control
 * that made them. The value setters (SetValue, SetDate, SetText, the option's Show) either block
 * the widget's signals or rely on signals that only user action emits, so none of them sends a
 * notification. Options keep their selection in selected_ and their group membership with the
 * paint manager.
 */
#include "platform/ui/form_controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QStyle>

#include "platform/ui/paint_manager.h"

namespace DuiLib {
namespace {

// A null text becomes the empty string.
QString Utf8(const char* text) { return QString::fromUtf8(text ? text : ""); }

// Reads an "align" value by the words it contains: "center", else "right", else left. It stays
// vertically centred unless "top" appears. For example "right top" gives AlignRight | AlignTop,
// and "bottom" alone still gives AlignLeft | AlignVCenter.
Qt::Alignment AlignOf(std::string_view value) {
  Qt::Alignment a = Qt::AlignVCenter;
  if (value.find("center") != std::string_view::npos) a |= Qt::AlignHCenter;
  else if (value.find("right") != std::string_view::npos) a |= Qt::AlignRight;
  else a |= Qt::AlignLeft;
  if (value.find("top") != std::string_view::npos) a = (a & ~Qt::AlignVertical_Mask) | Qt::AlignTop;
  return a;
}

}  // namespace

CLabelUI::CLabelUI() : label_(new QLabel) {
  SetWidget(label_);
  label_->setTextFormat(Qt::PlainText);
  label_->setTextInteractionFlags(Qt::NoTextInteraction);
  // A label shows its text in the room its layout has and is cut when there is less: a longer
  // text never widens the window it sits in.
  label_->setMinimumWidth(1);
}

void CLabelUI::SetText(const char* text) {
  CControlUI::SetText(text);
  label_->setText(Utf8(text));
}

void CLabelUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "align") {
    label_->setAlignment(AlignOf(value));
  } else if (name == "multiline") {
    label_->setWordWrap(ParseBool(value));
  } else if (name == "icon") {
    // The icon also forces centred alignment, so an "align" given before it is lost and one given
    // after it wins.
    SetStandardIcon(value);
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CLabelUI::SetStandardIcon(std::string_view which) {
  // Any name other than the three checked, "information" included, gives the information icon.
  QStyle::StandardPixmap sp = QStyle::SP_MessageBoxInformation;
  if (which == "question") sp = QStyle::SP_MessageBoxQuestion;
  else if (which == "error") sp = QStyle::SP_MessageBoxCritical;
  else if (which == "warning") sp = QStyle::SP_MessageBoxWarning;
  // The icon is square, with a side equal to the label's maximum height when that is under 64,
  // else 32. An unconstrained label reports Qt's very large default maximum and gets 32; a label
  // limited to 24 gets 24 by 24.
  int side = label_->maximumHeight() < 64 ? label_->maximumHeight() : 32;
  label_->setPixmap(QApplication::style()->standardIcon(sp).pixmap(side, side));
  label_->setAlignment(Qt::AlignCenter);
}

// A text is a label that wraps and starts top-left; a later "multiline" or "align" attribute can
// still change either.
CTextUI::CTextUI() {
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// Tells the button's window when the pointer comes over it. The arrow keys pass the button by
// to its window: a button does not move the focus with them, so a window's own arrow keys
// (the viewer's steps) work whichever button was clicked last.
class ButtonFilter : public QObject {
 public:
  // The filter is a child of the button's widget, so Qt deletes it with the widget.
  ButtonFilter(CButtonUI* button, QObject* widget) : QObject(widget), button_(button) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Enter) button_->Hovered();
    if (event->type() == QEvent::KeyPress && IsArrow(static_cast<QKeyEvent*>(event)->key())) {
      event->ignore();  // not taken here: Qt offers it to the parents, up to the window
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static bool IsArrow(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
  }

  CButtonUI* button_;
};

CButtonUI::CButtonUI() : CButtonUI(new QPushButton) {}

CButtonUI::~CButtonUI() { button_->removeEventFilter(filter_); }

// "click" goes out before OnPressed, so a window sees it ahead of any "selectchanged" that an
// option's OnPressed causes.
CButtonUI::CButtonUI(QAbstractButton* button) : button_(button), filter_(new ButtonFilter(this, button)) {
  SetWidget(button_);
  button_->installEventFilter(filter_);
  QObject::connect(button_, &QAbstractButton::clicked, [this] {
    Notify("click");
    OnPressed();
  });
}

void CButtonUI::SetText(const char* text) {
  CControlUI::SetText(text);
  button_->setText(Utf8(text));
}

// click() runs the same clicked handler as a real press, so activation sends "click" and runs the
// option logic too. Nothing happens when the base refuses activation.
bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  button_->click();
  return true;
}

COptionUI::COptionUI() : COptionUI(new QRadioButton) {}

// With auto-exclusivity off, Qt does not group radio buttons by their parent widget; exclusivity
// comes only from the manager's option groups in Selected.
COptionUI::COptionUI(QAbstractButton* button) : CButtonUI(button) {
  button_->setCheckable(true);
  button_->setAutoExclusive(false);
}

// Leaving the manager takes the option out of its group, so the group keeps no pointer to a
// destroyed option.
COptionUI::~COptionUI() { SetManager(nullptr, nullptr); }

// Puts the widget's check mark in line with `selected`; the blocker keeps the widget's toggle
// signals quiet while it does.
void COptionUI::Show(bool selected) {
  QSignalBlocker block(button_);
  button_->setChecked(selected);
}

// Outside a group a press toggles. Inside one it only selects, so pressing the group's already
// selected option leaves it selected and sends nothing, because Selected returns when nothing
// changes.
void COptionUI::OnPressed() {
  Show(selected_);  // the widget toggled itself; the option decides
  Selected(group_.empty() ? !selected_ : true);
}

void COptionUI::Selected(bool selected) {
  if (selected == selected_) return;
  CPaintManagerUI* manager = GetManager();
  // Selecting within a group first clears every other member the manager still holds, each with
  // its own "selectchanged", before this option's notification.
  if (selected && manager && !group_.empty()) {
    if (const auto* group = manager->GetOptionGroup(group_)) {
      std::vector<COptionUI*> others = *group;  // handlers may change the group
      for (COptionUI* other : others)
        if (other != this && manager->HoldsControl(other)) other->Selected(false);
    }
  }
  // The state is stored before the notification, so handlers that read IsSelected see the new
  // value.
  selected_ = selected;
  Show(selected);
  Notify("selectchanged", selected ? 1 : 0);
}

// Moves the option from its old group to the new one. Without a manager only the name changes, and
// SetManager joins the group later.
void COptionUI::SetGroup(std::string_view group) {
  if (CPaintManagerUI* manager = GetManager(); manager && !group_.empty())
    manager->RemoveOptionGroup(group_, this);
  group_ = group;
  if (CPaintManagerUI* manager = GetManager(); manager && !group_.empty())
    manager->AddOptionGroup(group_, this);
}

void COptionUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "group") {
    SetGroup(value);
  } else if (name == "selected") {
    selected_ = ParseBool(value);  // the layout's starting state, without notifications
    // Unlike Selected, this leaves the other members of the group as they are.
    Show(selected_);
  } else {
    CButtonUI::SetAttribute(name, value);
  }
}

// Leaves the old manager's group before the base switches managers. It also records whether a new
// manager is being joined while GetManager still returns the old one. Calling it again with the
// same manager neither leaves nor rejoins, so the group never holds this option twice.
void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  if (GetManager() != manager && GetManager() && !group_.empty())
    GetManager()->RemoveOptionGroup(group_, this);
  bool joins = manager && GetManager() != manager;
  CButtonUI::SetManager(manager, parent);
  if (joins && !group_.empty()) manager->AddOptionGroup(group_, this);
}

// A check box has no group unless one is set, so each press toggles it.
CCheckBoxUI::CCheckBoxUI() : COptionUI(new QCheckBox) {}

// Turns the edit's focus changes into "newwindow" / "delwindow". A focus that comes back only
// because the window was activated again does not count as the user starting to type.
class EditFocusFilter : public QObject {
 public:
  EditFocusFilter(CEditUI* edit, QObject* widget) : QObject(widget), edit_(edit) {}
  // A window switch (ActiveWindowFocusReason) neither starts nor ends typing, and a popup taking
  // the focus does not end it. So active_ stays true while the window is in the background.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      auto* focus = static_cast<QFocusEvent*>(event);
      if (focus->reason() != Qt::ActiveWindowFocusReason) edit_->Activated(true);
    } else if (event->type() == QEvent::FocusOut) {
      auto* focus = static_cast<QFocusEvent*>(event);
      if (focus->reason() != Qt::ActiveWindowFocusReason && focus->reason() != Qt::PopupFocusReason)
        edit_->Activated(false);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  CEditUI* edit_;
};

CEditUI::CEditUI() : edit_(new QLineEdit), focus_filter_(new EditFocusFilter(this, edit_)) {
  SetWidget(edit_);
  edit_->installEventFilter(focus_filter_);
  // textEdited fires only for the user's edits, not for setText. This handler therefore does not
  // run for SetText and does not loop when it recases the text here.
  QObject::connect(edit_, &QLineEdit::textEdited, [this](const QString& text) {
    if (lower_ || upper_) {
      QString cased = lower_ ? text.toLower() : text.toUpper();
      if (cased != text) {
        // setText puts the cursor at the end; restoring it keeps typing in the middle of the text
        // in place.
        int at = edit_->cursorPosition();
        edit_->setText(cased);
        edit_->setCursorPosition(at);
      }
    }
    Notify("textchanged");
  });
  QObject::connect(edit_, &QLineEdit::returnPressed, [this] { Notify("return"); });
}

CEditUI::~CEditUI() {
  // The widget loses its focus as it goes; that is no user leaving the edit.
  edit_->removeEventFilter(focus_filter_);
}

// Repeated focus events of one kind send a single notification.
void CEditUI::Activated(bool active) {
  if (active == active_) return;
  active_ = active;
  Notify(active ? "newwindow" : "delwindow");
}

// Reads the widget, so it returns what the user typed rather than the text last passed to SetText.
std::string CEditUI::GetText() const { return edit_->text().toStdString(); }

void CEditUI::SetText(const char* text) {
  CControlUI::SetText(text);
  edit_->setText(Utf8(text));
}

void CEditUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "numberonly") SetNumberOnly(ParseBool(value));
  else if (name == "maxchar") SetMaxChar(ParseInt(value));
  else if (name == "readonly") SetReadOnly(ParseBool(value));
  else if (name == "password") SetPasswordMode(ParseBool(value));
  else if (name == "lowercase") SetLowerCase(ParseBool(value));
  else if (name == "uppercase") SetUpperCase(ParseBool(value));
  else if (name == "charfilter") SetCharFilter(std::string(value));
  else CControlUI::SetAttribute(name, value);
}

void CEditUI::SetNumberOnly(bool number_only) {
  number_only_ = number_only;
  UpdateValidator();
}

void CEditUI::SetCharFilter(const std::string& allowed) {
  filter_ = allowed;
  UpdateValidator();
}

// Digits-only wins over a character filter. The filter's characters are escaped so each stands for
// itself inside the class: "a-z" becomes "[a\-z]*", which accepts only a, - and z rather than a
// range. With neither setting, the validator is removed and any text is accepted.
void CEditUI::UpdateValidator() {
  QString pattern;
  if (number_only_) {
    pattern = "[0-9]*";
  } else if (!filter_.empty()) {
    pattern = "[" + QRegularExpression::escape(QString::fromUtf8(filter_.c_str())) + "]*";
  }
  if (pattern.isEmpty()) {
    edit_->setValidator(nullptr);
  } else {
    edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit_));
  }
}

// Zero or less means no limit, expressed as 32767, which is QLineEdit's default maximum length.
void CEditUI::SetMaxChar(int chars) { edit_->setMaxLength(chars > 0 ? chars : 32767); }

int CEditUI::GetMaxChar() const { return edit_->maxLength(); }

void CEditUI::SetReadOnly(bool read_only) { edit_->setReadOnly(read_only); }

void CEditUI::SetPasswordMode(bool password) {
  edit_->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
}

// The two case modes exclude each other, and turning one off leaves the other as it was. Text
// already in the edit is not recased.
void CEditUI::SetLowerCase(bool lower) {
  lower_ = lower;
  if (lower) upper_ = false;
}

void CEditUI::SetUpperCase(bool upper) {
  upper_ = upper;
  if (upper) lower_ = false;
}

// The combo box's list opening and closing, which the combo reports as its own window.
class ComboBox : public QComboBox {
 public:
  explicit ComboBox(CComboUI* owner) : owner_(owner) {}
  // The open notification goes out before the list shows, and the close one after it has gone.
  void showPopup() override {
    owner_->Dropped(true);
    QComboBox::showPopup();
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    owner_->Dropped(false);
  }

 private:
  CComboUI* owner_;
};

CComboUI::CComboUI() : combo_(new ComboBox(this)) {
  SetWidget(combo_);
  // activated comes from user choices, not from setCurrentIndex, so SelectItem sends "itemselect"
  // itself when asked. A user picking the current item again also notifies.
  QObject::connect(combo_, &QComboBox::activated, [this](int index) {
    Notify("itemselect", WPARAM(index));
  });
}

void CComboUI::Dropped(bool dropped) {
  if (dropped == dropped_) return;
  dropped_ = dropped;
  Notify(dropped ? "newwindow" : "delwindow");
}

void CComboUI::ShowDropDown(bool show) {
  if (show) combo_->showPopup();
  else combo_->hidePopup();
}

// The data is kept as a 64-bit integer in the item's data. The return value is the new item's
// index, which is the last one.
int CComboUI::AddItem(const char* text, std::uintptr_t data) {
  combo_->addItem(Utf8(text), QVariant::fromValue<qulonglong>(data));
  return combo_->count() - 1;
}

void CComboUI::RemoveAll() { combo_->clear(); }

int CComboUI::GetCount() const { return combo_->count(); }

int CComboUI::GetCurSel() const { return combo_->currentIndex(); }

bool CComboUI::SelectItem(int index, bool notify) {
  // -1 clears the selection; any other index outside the list returns false and changes nothing.
  if (index < -1 || index >= combo_->count()) return false;
  combo_->setCurrentIndex(index);
  if (notify) Notify("itemselect", WPARAM(index));
  return true;
}

// An index outside the list gives an empty text, and GetItemData gives 0.
std::string CComboUI::GetItemText(int index) const {
  return combo_->itemText(index).toStdString();
}

std::uintptr_t CComboUI::GetItemData(int index) const {
  return std::uintptr_t(combo_->itemData(index).toULongLong());
}

std::string CComboUI::GetText() const { return combo_->currentText().toStdString(); }

void CComboUI::SetText(const char* text) {
  CControlUI::SetText(text);
  // Picks the item with exactly this text. When there is none, an editable combo shows the text in
  // its edit field and a non-editable one keeps its selection. Either way no "itemselect" is sent.
  int at = combo_->findText(Utf8(text));
  if (at >= 0) combo_->setCurrentIndex(at);
  else if (combo_->isEditable()) combo_->setEditText(Utf8(text));
}

CSliderUI::CSliderUI() : slider_(new QSlider(Qt::Horizontal)) {
  SetWidget(slider_);
  // valueChanged also fires when SetMinValue or SetMaxValue pulls the value into a new range, so
  // those can notify; SetValue does not.
  QObject::connect(slider_, &QSlider::valueChanged, [this](int v) { Notify("valuechanged", WPARAM(v)); });
}

void CSliderUI::SetMinValue(int v) { slider_->setMinimum(v); }
void CSliderUI::SetMaxValue(int v) { slider_->setMaximum(v); }

// Qt clamps the value into the slider's range.
void CSliderUI::SetValue(int v) {
  QSignalBlocker block(slider_);
  slider_->setValue(v);
}

int CSliderUI::GetValue() const { return slider_->value(); }

void CSliderUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "min") SetMinValue(ParseInt(value));
  else if (name == "max") SetMaxValue(ParseInt(value));
  else if (name == "value") SetValue(ParseInt(value));
  else CControlUI::SetAttribute(name, value);
}

namespace {

// A date box in which a click takes the whole part (year, month or day) under the pointer, and
// so does the focus however it comes: the digits typed then replace that part. With only a
// cursor put into a full part, every digit typed would make it too long and be dropped. The
// clicks land on the box's inner edit, which places its cursor first.
class DateBox : public QDateEdit {
 public:
  // The box filters the events of its own inner edit.
  explicit DateBox(const QDate& date) : QDateEdit(date) { lineEdit()->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Queued so the selection runs after the inner edit has handled the release and placed its
    // cursor, which decides currentSection.
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
      QMetaObject::invokeMethod(this, [this] { SelectCurrentPart(); }, Qt::QueuedConnection);
    return QDateEdit::eventFilter(watched, event);
  }
  // Selecting after the base handler makes this selection the last one made on focus-in.
  void focusInEvent(QFocusEvent* event) override {
    QDateEdit::focusInEvent(event);
    SelectCurrentPart();
  }

 private:
  void SelectCurrentPart() { setSelectedSection(currentSection()); }
};

}  // namespace

CDateTimeUI::CDateTimeUI() : date_(new DateBox(QDate::currentDate())) {
  SetWidget(date_);
  date_->setCalendarPopup(true);
  date_->setDisplayFormat("yyyy-MM-dd");
  // dateChanged fires for typing and calendar picks alike; SetDate blocks it.
  QObject::connect(date_, &QDateEdit::dateChanged, [this] { Notify("valuechanged"); });
}

void CDateTimeUI::SetDate(int year, int month, int day) {
  QSignalBlocker block(date_);
  date_->setDate(QDate(year, month, day));
}

// All three pointers must be non-null.
void CDateTimeUI::GetDate(int* year, int* month, int* day) const {
  QDate d = date_->date();
  *year = d.year();
  *month = d.month();
  *day = d.day();
}

// The date as shown, in the yyyy-MM-dd display format.
std::string CDateTimeUI::GetText() const { return date_->text().toStdString(); }

}  // namespace DuiLib
