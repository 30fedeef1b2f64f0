#pragma once
// A window whose layout file is given at construction: class name "XMLWnd", no skin folder.
// User-interface thread only.
#include <string>

#include "platform/ui/window.h"

class CXMLWnd : public DuiLib::WindowImplBase {
 public:
  explicit CXMLWnd(std::string layout) : layout_(std::move(layout)) {}

  const char* GetWindowClassName() const override { return "XMLWnd"; }
  std::string GetSkinFolder() override { return ""; }
  std::string GetSkinFile() override { return layout_; }

 private:
  std::string layout_;
};
