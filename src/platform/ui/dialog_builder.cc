/*
 * Turns a layout's XML into a tree of controls. CDialogBuilder finds the layout text in the skin
 * package and hands it to a LayoutReader, which walks the elements depth first. A leading <Window>
 * element sets the manager's size, caption and resize borders. Every other element becomes a
 * control, made from the standard table or else by the callback, gets its attributes through
 * SetAttribute, and adds its children in document order. The first error stops the reading and is
 * recorded with its XML line; the builder then returns null and keeps the message for
 * GetLastError.
 */
#include "platform/ui/dialog_builder.h"

#include <QXmlStreamReader>

#include <functional>
#include <map>

#include "platform/toolkit/resource_zip.h"
#include "platform/ui/control.h"
#include "platform/ui/direct_draw.h"
#include "platform/ui/form_controls.h"
#include "platform/ui/list_ui.h"
#include "platform/ui/rich_edit.h"
#include "platform/ui/paint_manager.h"

namespace DuiLib {
namespace {

template <typename T>
std::unique_ptr<CControlUI> Make() {
  return std::make_unique<T>();
}

// Built once on first use. "Container" makes a vertical layout, the direction a plain container
// lays its children out in.
const std::map<std::string, std::unique_ptr<CControlUI> (*)(), std::less<>>& Factories() {
  static const std::map<std::string, std::unique_ptr<CControlUI> (*)(), std::less<>> table = {
      {"Control", Make<CControlUI>},
      {"Container", Make<CVerticalLayoutUI>},
      {"VerticalLayout", Make<CVerticalLayoutUI>},
      {"HorizontalLayout", Make<CHorizontalLayoutUI>},
      {"TabLayout", Make<CTabLayoutUI>},
      {"Label", Make<CLabelUI>},
      {"Text", Make<CTextUI>},
      {"Button", Make<CButtonUI>},
      {"Option", Make<COptionUI>},
      {"CheckBox", Make<CCheckBoxUI>},
      {"Edit", Make<CEditUI>},
      {"Combo", Make<CComboUI>},
      {"Slider", Make<CSliderUI>},
      {"DateTime", Make<CDateTimeUI>},
      {"List", Make<CListUI>},
      {"DirectContainer", Make<CDirectContainerUI>},
      {"RichEdit", Make<CRichEditUI>},
      {"ColorPicker", Make<CColorPickerUI>},
  };
  return table;
}

class LayoutReader {
 public:
  // fromRawData does not copy, so the reader reads the caller's string in place and `xml` must
  // outlive the reader, as it does in CreateFromXml.
  LayoutReader(const std::string& xml, IDialogBuilderCallback* callback, CPaintManagerUI* manager)
      : xml_(QByteArray::fromRawData(xml.data(), qsizetype(xml.size()))),
        callback_(callback), manager_(manager) {}

  std::unique_ptr<CControlUI> Read(std::string* error) {
    std::unique_ptr<CControlUI> root;
    if (!xml_.readNextStartElement()) {
      Fail("the layout has no element");
    } else if (xml_.name() == u"Window") {
      ReadWindow();
      // A second start element under <Window> fails; the first root is then dropped with the rest.
      while (!failed_ && xml_.readNextStartElement()) {
        if (root) {
          Fail("<Window> holds more than one root control");
          break;
        }
        root = ReadControl();
      }
      if (!failed_ && !root) Fail("<Window> holds no control");
    } else {
      root = ReadControl();
    }
    // readNextStartElement also returns false on a syntax error, so the reader's own error is
    // checked once no earlier failure was recorded.
    if (!failed_ && xml_.hasError()) Fail(xml_.errorString().toStdString());
    if (failed_) {
      *error = error_;
      return nullptr;
    }
    return root;
  }

 private:
  void Fail(const std::string& why) {
    if (failed_) return;
    failed_ = true;
    error_ = "line " + std::to_string(xml_.lineNumber()) + ": " + why;
  }

  void ReadWindow() {
    int v[4];
    for (const QXmlStreamAttribute& a : xml_.attributes()) {
      std::string value = a.value().toString().toStdString();
      // Without a manager the attributes are read and ignored. A value with too few numbers is
      // skipped: size needs two, caption and sizebox four.
      if (!manager_) continue;
      if (a.name() == u"size" && ParseInts(value, v, 2)) manager_->SetInitSize(v[0], v[1]);
      else if (a.name() == u"caption" && ParseInts(value, v, 4))
        manager_->SetCaptionRect({v[0], v[1], v[2], v[3]});
      else if (a.name() == u"sizebox" && ParseInts(value, v, 4))
        manager_->SetSizeBox({v[0], v[1], v[2], v[3]});
    }
  }

  std::unique_ptr<CControlUI> ReadControl() {
    std::string tag = xml_.name().toString().toStdString();
    // Standard tags are tried first, so a callback cannot replace a built-in control by reusing
    // its tag.
    std::unique_ptr<CControlUI> control = CreateStandardControl(tag);
    if (!control && callback_) control = callback_->CreateControl(tag.c_str());
    if (!control) {
      Fail("unknown control <" + tag + ">");
      return nullptr;
    }
    // Attributes are applied before any child is read, so a TabLayout receives "selectedid" while
    // it still has no children.
    for (const QXmlStreamAttribute& a : xml_.attributes())
      control->SetAttribute(a.name().toString().toStdString(), a.value().toString().toStdString());
    auto* container = dynamic_cast<CContainerUI*>(control.get());
    auto* combo = dynamic_cast<CComboUI*>(control.get());
    // The loop ends at this element's end tag, where readNextStartElement returns false, or at the
    // first failure.
    while (!failed_ && xml_.readNextStartElement()) {
      if (combo && xml_.name() == u"ListLabelElement") {
        combo->AddItem(xml_.attributes().value("text").toString().toStdString().c_str());
        // Skips anything nested inside the item, so the next read starts after it.
        xml_.skipCurrentElement();
      } else if (container) {
        // A failing child returns null and sets failed_, which ends this loop as well, so the
        // failure climbs back to the root.
        if (auto child = ReadControl()) container->Add(std::move(child));
      } else {
        Fail("<" + tag + "> cannot hold <" + xml_.name().toString().toStdString() + ">");
      }
    }
    if (combo && combo->GetCount() > 0) combo->SelectItem(0);
    // On failure the partly built control is destroyed together with the children it already
    // holds.
    return failed_ ? nullptr : std::move(control);
  }

  QXmlStreamReader xml_;
  IDialogBuilderCallback* callback_;
  CPaintManagerUI* manager_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<CControlUI> CreateStandardControl(const std::string& tag) {
  auto it = Factories().find(tag);
  return it == Factories().end() ? nullptr : it->second();
}

std::unique_ptr<CControlUI> CDialogBuilder::Create(const char* entry, IDialogBuilderCallback* callback,
                                                   CPaintManagerUI* manager) {
  // A null entry is reported the same way as a missing one.
  const std::string* xml = entry ? ResourceZip::Global().Find(entry) : nullptr;
  if (!xml) {
    error_ = std::string("the skin has no layout ") + (entry ? entry : "(null)");
    return nullptr;
  }
  return CreateFromXml(*xml, callback, manager);
}

std::unique_ptr<CControlUI> CDialogBuilder::CreateFromXml(const std::string& xml,
                                                          IDialogBuilderCallback* callback,
                                                          CPaintManagerUI* manager) {
  // Cleared first, so a success after a failure leaves GetLastError empty.
  error_.clear();
  LayoutReader reader(xml, callback, manager);
  return reader.Read(&error_);
}

}  // namespace DuiLib
