/*
 * Builds a QMenu from a menu layout in the skin zip and pops it up. It keeps a map from item names
 * to actions, so items can be found, enabled, renamed or chosen while the menu is open. Init
 * parses the layout with the recursive ReadItems, which connects each leaf action to a lambda that
 * passes the item's name to the owner's HandleMenu; submenus get no such connection. The menu
 * deletes itself once it closes, so menu_ and the map's actions are QPointers that read null
 * afterwards. The closed callback is queued once the menu starts to hide.
 */
#include "platform/ui/menu_wnd.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QXmlStreamReader>

#include "platform/toolkit/resource_zip.h"
#include "platform/ui/window.h"

namespace DuiLib {

CMenuWnd::CMenuWnd(WindowImplBase* owner) : owner_(owner) {}

CMenuWnd::~CMenuWnd() { Close(); }

namespace {

using ItemMap = std::map<std::string, QPointer<QAction>, std::less<>>;

// Adds the elements inside the reader's current element to `menu`; false on malformed XML or
// an unknown element.
bool ReadItems(QXmlStreamReader& xml, QMenu* menu, ItemMap* items,
               const std::function<void(const std::string&)>& chosen) {
  // readNextStartElement returns false at the end of the current element, so each level of the
  // recursion reads only the children of the element it was entered on.
  while (xml.readNextStartElement()) {
    if (xml.name() == u"Separator") {
      menu->addSeparator();
      xml.skipCurrentElement();
      continue;
    }
    if (xml.name() != u"MenuElement") return false;
    std::string name = xml.attributes().value("name").toString().toStdString();
    QString text = xml.attributes().value("text").toString();
    // Only the literal "false" disables an item; a missing attribute or any other value leaves it
    // enabled.
    bool enabled = xml.attributes().value("enabled") != u"false";
    // Every element first gets a submenu and reads its children into it. One that comes out empty
    // is replaced by a plain action, so a childless MenuElement becomes a choosable leaf.
    auto* sub = new QMenu(text, menu);
    if (!ReadItems(xml, sub, items, chosen)) return false;
    QAction* action;
    if (sub->actions().isEmpty()) {
      delete sub;
      action = menu->addAction(text);
      QObject::connect(action, &QAction::triggered, [chosen, name] { chosen(name); });
    } else {
      action = menu->addMenu(sub);
    }
    action->setEnabled(enabled);
    // Unnamed items are built but cannot be reached by name; when a name repeats, the item read
    // last wins.
    if (!name.empty()) (*items)[name] = action;
  }
  return !xml.hasError();
}

}  // namespace

bool CMenuWnd::Init(const char* entry, POINT at, std::function<void()> closed) {
  // Any menu already open is closed and its item map dropped, so one CMenuWnd has at most one menu
  // open at a time.
  Close();
  const std::string* layout = entry ? ResourceZip::Global().Find(entry) : nullptr;
  if (!layout) return false;
  QXmlStreamReader xml(QByteArray::fromRawData(layout->data(), qsizetype(layout->size())));
  if (!xml.readNextStartElement() || xml.name() != u"Menu") return false;
  auto menu = std::make_unique<QMenu>();
  ItemMap items;
  WindowImplBase* owner = owner_;
  // When the owner is null, choosing an item does nothing beyond closing the menu.
  auto chosen = [owner](const std::string& name) {
    if (owner) owner->HandleMenu(name.c_str());
  };
  if (!ReadItems(xml, menu.get(), &items, chosen)) return false;
  // Qt deletes the menu after it closes, whether or not an item was chosen; menu_ then reads null,
  // and IsOpen and Close treat it as gone.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  closed_ = std::move(closed);
  QObject::connect(menu.get(), &QMenu::aboutToHide, [this] {
    // The menu is deleted once it has closed; tell the owner after the chosen item ran.
    if (auto done = std::exchange(closed_, nullptr)) QMetaObject::invokeMethod(QCoreApplication::instance(), done, Qt::QueuedConnection);
  });
  items_ = std::move(items);
  menu_ = menu.release();  // deletes itself when it closes
  menu_->popup(QPoint(at.x, at.y));
  return true;
}

bool CMenuWnd::IsOpen() const { return menu_ && menu_->isVisible(); }

void CMenuWnd::Close() {
  // The QPointer is null once the menu has deleted itself. Closing a visible menu first emits
  // aboutToHide, which queues the closed callback before the delete.
  if (QMenu* menu = menu_.data()) {
    menu->close();
    delete menu;
  }
  items_.clear();
}

QAction* CMenuWnd::Find(const char* name) const {
  // A null name finds nothing, and so does an entry whose action has since been deleted.
  auto it = name ? items_.find(name) : items_.end();
  return it == items_.end() ? nullptr : it->second.data();
}

bool CMenuWnd::EnableItem(const char* name, bool enable) {
  QAction* action = Find(name);
  if (action) action->setEnabled(enable);
  return action != nullptr;
}

bool CMenuWnd::SetItemText(const char* name, const char* text) {
  QAction* action = Find(name);
  if (action) action->setText(QString::fromUtf8(text ? text : ""));
  return action != nullptr;
}

bool CMenuWnd::IsItemEnabled(const char* name) const {
  QAction* action = Find(name);
  return action && action->isEnabled();
}

std::string CMenuWnd::GetItemText(const char* name) const {
  QAction* action = Find(name);
  return action ? action->text().toStdString() : std::string();
}

bool CMenuWnd::ChooseItem(const char* name) {
  QAction* action = Find(name);
  // Disabled items and items that open a submenu are refused, matching what a click would do.
  if (!action || !action->isEnabled() || action->menu()) return false;
  // trigger() runs the owner's HandleMenu, which may itself close the menu, so the guarded copy is
  // checked before closing.
  QPointer<QMenu> menu = menu_;
  action->trigger();
  if (menu) menu->close();
  return true;
}

}  // namespace DuiLib
