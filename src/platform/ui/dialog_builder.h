#pragma once
// Builds controls from a layout of the skin package. A layout is our own XML:
//
//   <Window size="369,115" caption="0,0,0,28" sizebox="4,4,4,4">
//     <VerticalLayout bkcolor="#FFF4F4F4" inset="8,4,8,8" childpadding="6">
//       <Label name="title" text="Hint" height="24"/>
//       <HorizontalLayout height="30">
//         <Control/>
//         <Button name="OK" text="OK" width="80"/>
//       </HorizontalLayout>
//     </VerticalLayout>
//   </Window>
//
// <Window> gives the window's size and its caption band (left, top, right, bottom; a bottom
// of 28 makes the top 28 pixels drag the window) and resize borders; its one child is the root.
// The toolkit's tags are Control, Container, VerticalLayout, HorizontalLayout, TabLayout, Label,
// Text, Button, Option, CheckBox, Edit, Combo (with ListLabelElement items), Slider, DateTime,
// List, RichEdit, ColorPicker and DirectContainer; any other tag is handed to the builder callback, which makes the custom control or
// refuses it. Attributes are those of the controls' SetAttribute. User-interface thread only.
#include <memory>
#include <string>

namespace DuiLib {

class CControlUI;
class CPaintManagerUI;

class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  // A new control for the custom tag `name`, or null when this callback has none.
  virtual std::unique_ptr<CControlUI> CreateControl(const char* name) = 0;
};

class CDialogBuilder {
 public:
  // Builds the layout stored under `entry` ("layout\dlgmsg.xml") in the skin package. With a
  // manager, the <Window> size and caption go into it. Null, with GetLastError telling why,
  // when the entry is missing, the XML is malformed or a tag is unknown.
  std::unique_ptr<CControlUI> Create(const char* entry, IDialogBuilderCallback* callback,
                                     CPaintManagerUI* manager = nullptr);
  // The same from XML text.
  std::unique_ptr<CControlUI> CreateFromXml(const std::string& xml, IDialogBuilderCallback* callback,
                                            CPaintManagerUI* manager = nullptr);
  const std::string& GetLastError() const { return error_; }

 private:
  std::string error_;
};

// A standard control for a toolkit tag, or null for a tag the toolkit does not know.
std::unique_ptr<CControlUI> CreateStandardControl(const std::string& tag);

}  // namespace DuiLib
