/*
 * Implements a multi-line text control over a QTextBrowser kept editable, and a colour-picker
 * button. The text box reports Enter as "return" through an event filter unless it takes line
 * breaks, reports clicked links as "link" with a pointer to the target string, and reports every
 * change as "textchanged" after cutting the text to the limit. Formatted text is appended through
 * FormatOf, which turns a TextRun into a QTextCharFormat. The picker keeps a 24-bit colour, shows
 * it as the control's background and notifies "colorchanged" only when a choice differs.
 */
#include "platform/ui/rich_edit.h"

#include <QColorDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

namespace DuiLib {
namespace {

QTextCharFormat FormatOf(const TextRun& run, const QTextCharFormat& base) {
  QTextCharFormat f = base;
  // The top byte is dropped, and QColor(QRgb) makes the colour opaque; for example, 0x80FF0000
  // becomes opaque red.
  f.setForeground(QColor(QRgb(run.colour & 0xFFFFFF)));
  // Sizes are in twentieths of a point, so 240 twips gives 12 pt; zero or less keeps the base
  // size.
  if (run.size_twips > 0) f.setFontPointSize(run.size_twips / 20.0);
  f.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
  f.setFontItalic(run.italic);
  // A run with a link is always underlined and made an anchor, so clicking it reaches
  // anchorClicked.
  f.setFontUnderline(run.underline || !run.link.empty());
  f.setAnchor(!run.link.empty());
  f.setAnchorHref(run.link.empty() ? QString() : QString::fromStdString(run.link));
  return f;
}

}  // namespace

// Enter ends a message unless the box takes line breaks (or Shift is held).
class RichEditKeys : public QObject {
 public:
  RichEditKeys(CRichEditUI* owner, QObject* parent) : QObject(parent), owner_(owner) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
      // Plain Enter is swallowed and reported. Shift+Enter, or a box that wants returns, lets the
      // editor insert a line break.
      if (enter && !owner_->want_return_ && !(key->modifiers() & Qt::ShiftModifier)) {
        owner_->Notify("return");
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  CRichEditUI* owner_;
};

// keys_ is parented to box_, so the filter lives exactly as long as the box.
CRichEditUI::CRichEditUI() : box_(new QTextBrowser), keys_(new RichEditKeys(this, box_)) {
  SetWidget(box_);
  box_->setReadOnly(false);
  // With setOpenLinks(false) the browser never navigates; a click only produces the link
  // notification.
  box_->setOpenLinks(false);
  box_->setAcceptRichText(false);  // pasted text comes in as characters too
  box_->installEventFilter(keys_);
  // Drops pass through to the window: one that takes files decides where they may land.
  box_->setAcceptDrops(false);
  box_->viewport()->setAcceptDrops(false);
  QObject::connect(box_, &QTextBrowser::anchorClicked, [this](const QUrl& url) {
    std::string target = url.toString().toStdString();
    // The WPARAM points at a local string that lives only during Notify, so a receiver must copy
    // it.
    Notify("link", WPARAM(&target));
  });
  QObject::connect(box_, &QTextBrowser::textChanged, [this] {
    // The cut below changes the text again; trimming_ keeps that change from re-entering this
    // handler and notifying twice.
    if (trimming_) return;
    QString text = box_->toPlainText();
    if (limit_ > 0 && text.size() > limit_) {
      // Cut what went over the limit from the end, where typing and pasting add.
      trimming_ = true;
      QTextCursor cut(box_->document());
      // For example, with a limit of 10 and 13 characters, the selection runs from position 10 to
      // the end and the last 3 are removed.
      cut.setPosition(limit_);
      cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      cut.removeSelectedText();
      box_->moveCursor(QTextCursor::End);
      trimming_ = false;
    }
    Notify("textchanged");
  });
}

CRichEditUI::~CRichEditUI() {
  // The filter is removed before destruction goes on, so key presses no longer reach this object
  // through it.
  box_->removeEventFilter(keys_);
  DisconnectHandlers(box_);
}

void CRichEditUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "readonly") SetReadOnly(ParseBool(value));
  else if (name == "maxchar") SetLimitText(ParseInt(value));
  else if (name == "wantreturn") SetWantReturn(ParseBool(value));
  else CControlUI::SetAttribute(name, value);
}

std::string CRichEditUI::GetText() const { return box_->toPlainText().toStdString(); }

void CRichEditUI::SetText(const char* text) {
  // The base class is given the text as well; the box's content is replaced as plain text, which
  // drops any earlier formatting.
  CControlUI::SetText(text);
  box_->setPlainText(QString::fromUtf8(text ? text : ""));
}

void CRichEditUI::AppendText(const char* text, const TextRun& run) {
  QTextCursor end(box_->document());
  end.movePosition(QTextCursor::End);
  // The run's format is laid over the format at the end of the text, so the font family, and the
  // size when the run gives none, carry on from the earlier text.
  end.insertText(QString::fromUtf8(text ? text : ""), FormatOf(run, end.charFormat()));
}

void CRichEditUI::SetCharFormat(const TextRun& run) {
  QTextCursor all(box_->document());
  all.select(QTextCursor::Document);
  // Built on an empty format and merged, so the whole document takes the run's settings while its
  // other properties stay; it also becomes the format for new typing.
  QTextCharFormat f = FormatOf(run, QTextCharFormat());
  all.mergeCharFormat(f);
  box_->setCurrentCharFormat(f);
}

void CRichEditUI::SetReadOnly(bool read_only) { box_->setReadOnly(read_only); }

void CRichEditUI::SetSelAll() { box_->selectAll(); }

void CRichEditUI::ScrollToEnd() {
  box_->moveCursor(QTextCursor::End);
  // After the cursor moves to the end, the scroll bar is also set to its maximum, so the view
  // rests at the very bottom.
  box_->verticalScrollBar()->setValue(box_->verticalScrollBar()->maximum());
}

CColorPickerUI::CColorPickerUI() {
  auto* button = new QPushButton;
  SetWidget(button);
  // Starts as black, shown as the background 0xFF000000.
  SetColor(0);
  QObject::connect(button, &QPushButton::clicked, [this, button] {
    // The dialog opens on the current colour; cancelling returns an invalid colour, which changes
    // nothing.
    QColor chosen = QColorDialog::getColor(QColor(QRgb(colour_)), button->window());
    if (chosen.isValid()) ChooseColor(chosen.rgb() & 0xFFFFFF);
  });
}

void CColorPickerUI::SetColor(std::uint32_t rgb) {
  colour_ = rgb & 0xFFFFFF;
  // The background gets an opaque alpha byte; for example, 0x3366CC becomes 0xFF3366CC.
  SetBkColor(0xFF000000u | colour_);
}

void CColorPickerUI::ChooseColor(std::uint32_t rgb) {
  // Choosing the colour already held sends no notification.
  if ((rgb & 0xFFFFFF) == colour_) return;
  SetColor(rgb);
  Notify("colorchanged", WPARAM(colour_));
}

void CColorPickerUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "color") SetColor(ParseColour(value));
  else CControlUI::SetAttribute(name, value);
}

}  // namespace DuiLib
