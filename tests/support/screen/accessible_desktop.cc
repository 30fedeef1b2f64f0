/*
 * Finds the controls of a program's windows on the accessibility bus and drives them by clicking
 * and typing at their screen positions. The constructor asks the session bus for the accessibility
 * bus address and connects under a private name. When that fails, bus_ stays empty, Windows
 * returns nothing, and so Control and ShowingNames find nothing too. Windows walks the registry
 * root's programs down to their showing top-level children with the wanted title. Control and
 * ShowingNames then search depth first below those windows, skipping whatever does not show.
 * WaitForControl polls Control under RunUntil; ClickControl and TypeInto build on it and report
 * through Check.
 */
#include "support/screen/accessible_desktop.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <algorithm>
#include <vector>

#include "support/screen/screen_driver.h"

namespace tess_test {
namespace {

// kBusName names the private connection, so the destructor can drop it by that same name.
constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
constexpr char kBusName[] = "tess_test_accessibility";
// Each call blocks for at most 10 s; an error reply reads below as no children, no name, not
// showing or an empty box.
constexpr int kCallMs = 10000;
// The bit of the first state word that says an object is on the screen.
constexpr uint kShowing = 1u << 25;

// A bus service and object path, which together address one accessible object.
struct Node {
  QString service;
  QString path;
};

QDBusMessage Ask(QDBusConnection& bus, const Node& node, const char* interface, const char* method,
                 const QVariantList& args = {}) {
  QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
  call.setArguments(args);
  return bus.call(call, QDBus::Block, kCallMs);
}

// GetChildren replies with an array of (service, object path) structures; a failed or empty reply
// gives no children, which ends the walk there.
std::vector<Node> Children(QDBusConnection& bus, const Node& node) {
  std::vector<Node> children;
  const QDBusMessage reply = Ask(bus, node, kAccessible, "GetChildren");
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return children;
  const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    QString service;
    QDBusObjectPath path;
    list.beginStructure();
    list >> service >> path;
    list.endStructure();
    children.push_back({service, path.path()});
  }
  list.endArray();
  return children;
}

// Read through the Properties interface's Get, which wraps the value in a variant; an error reply
// gives an empty name, which CollectShowing leaves out.
QString Name(QDBusConnection& bus, const Node& node) {
  const QDBusMessage reply =
      Ask(bus, node, "org.freedesktop.DBus.Properties", "Get", {QString(kAccessible), QString("Name")});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().value<QDBusVariant>().variant().toString();
}

// Only the first state word is read; a failed reply reads as not showing, so the whole subtree
// below it is skipped.
bool Showing(QDBusConnection& bus, const Node& node) {
  const QDBusMessage reply = Ask(bus, node, kAccessible, "GetState");
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  const QList<uint> words = qdbus_cast<QList<uint>>(reply.arguments().first());
  return !words.isEmpty() && (words.first() & kShowing);
}

// Where `node` lies on the screen as its program sees it.
QRect Extents(QDBusConnection& bus, const Node& node) {
  constexpr uint kScreenCoordinates = 0;
  const QDBusMessage reply =
      Ask(bus, node, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(kScreenCoordinates)});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  // The reply is one structure of four ints: x, y, width and height; any failure gives an empty
  // rectangle, which callers treat as not found.
  const QDBusArgument box = reply.arguments().first().value<QDBusArgument>();
  int x = 0, y = 0, width = 0, height = 0;
  box.beginStructure();
  box >> x >> y >> width >> height;
  box.endStructure();
  return {x, y, width, height};
}

// Depth first below `node`, leaving out what does not show (a hidden page, a closed panel).
QRect FindShowing(QDBusConnection& bus, const Node& node, const QString& name) {
  for (const Node& child : Children(bus, node)) {
    if (!Showing(bus, child)) continue;
    // A match whose box is empty is not returned; the search goes on into its children and then
    // its later siblings.
    if (Name(bus, child) == name) {
      const QRect box = Extents(bus, child);
      if (!box.isEmpty()) return box;
    }
    const QRect inside = FindShowing(bus, child, name);
    if (!inside.isEmpty()) return inside;
  }
  return {};
}

// Every showing descendant's non-empty name, in depth-first preorder.
void CollectShowing(QDBusConnection& bus, const Node& node, std::vector<std::string>* names) {
  for (const Node& child : Children(bus, node)) {
    if (!Showing(bus, child)) continue;
    const QString name = Name(bus, child);
    if (!name.isEmpty()) names->push_back(name.toStdString());
    CollectShowing(bus, child, names);
  }
}

// "a", "b", "c" for a failure message.
std::string Listed(const std::vector<std::string>& names) {
  std::string list;
  // {"a", "b"} gives "a", "b" (each name quoted); an empty list gives nothing.
  for (const std::string& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
  return list.empty() ? "nothing" : list;
}

}  // namespace

AccessibleDesktop::AccessibleDesktop() {
  const QDBusMessage reply = QDBusConnection::sessionBus().call(
      QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"), QDBus::Block,
      kCallMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
  QDBusConnection bus = QDBusConnection::connectToBus(reply.arguments().first().toString(), kBusName);
  // bus_ is set only on a live connection; otherwise it stays empty.
  if (bus.isConnected()) bus_ = bus;
}

// Disconnects the private connection only when one was made.
AccessibleDesktop::~AccessibleDesktop() {
  if (bus_) QDBusConnection::disconnectFromBus(kBusName);
}

// The registry root's children are programs, and their children are top-level windows; every
// showing one whose name equals `title` exactly is returned, from any program.
std::vector<std::pair<QString, QString>> AccessibleDesktop::Windows(const std::string& title) {
  std::vector<std::pair<QString, QString>> found;
  if (!bus_) return found;
  const QString wanted = QString::fromStdString(title);
  for (const Node& program : Children(*bus_, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}))
    for (const Node& top : Children(*bus_, program))
      if (Showing(*bus_, top) && Name(*bus_, top) == wanted) found.emplace_back(top.service, top.path);
  return found;
}

QRect AccessibleDesktop::Control(const std::string& window, const std::string& name) {
  for (const auto& [service, path] : Windows(window)) {
    const Node top{service, path};
    const QRect box = FindShowing(*bus_, top, QString::fromStdString(name));
    // Windows that lack the control are passed over; the first one that has it is used.
    if (box.isEmpty()) continue;
    // The program's idea of where its window lies can differ from the window manager's (a
    // panel it slides out itself reads 0,0), while the control's place inside the window is
    // its own layout's: that offset, from where the X server shows the window.
    const XDesktop::Rect at = x_.Geometry(x_.Find(window));
    // Example: the X server shows the window at 100,50, the program puts the window at 0,0 and the
    // control at 20,30; the control is then returned at 120,80.
    return box.translated(QPoint(at.x, at.y) - Extents(*bus_, top).topLeft());
  }
  return {};
}

std::vector<std::string> AccessibleDesktop::ShowingNames(const std::string& window) {
  std::vector<std::string> names;
  for (const auto& [service, path] : Windows(window)) CollectShowing(*bus_, {service, path}, &names);
  return names;
}

QRect WaitForControl(AccessibleDesktop& desktop, const std::string& window, const std::string& name) {
  QRect box;
  // `box` keeps the last attempt, so after a timeout it is empty.
  const bool shows = RunUntil([&] { return !(box = desktop.Control(window, name)).isEmpty(); });
  // The names that do show are gathered only on failure, so a passing wait costs no second walk.
  Check(shows, name + " shows in " + window + (shows ? "" : "; it shows " + Listed(desktop.ShowingNames(window))));
  return box;
}

bool ClickControl(AccessibleDesktop& desktop, const std::string& window, const std::string& name, int times) {
  const QRect box = WaitForControl(desktop, window, name);
  // With an empty box no click is made and false is returned; WaitForControl has already reported
  // the failure.
  const QPoint at = box.center();
  return !box.isEmpty() && Check(ClickAt(at, times), "a click on " + name + " in " + window + " at " +
                                                         std::to_string(at.x()) + "," + std::to_string(at.y()));
}

bool TypeInto(AccessibleDesktop& desktop, const std::string& window, const std::string& name, const std::string& text) {
  // Types only after the click succeeded, so the text goes to the control the click gave focus to.
  return ClickControl(desktop, window, name) && Check(TypeText(text), "\"" + text + "\" typed into " + name);
}

bool ShowsAChosenSite(AccessibleDesktop& desktop, const std::string& dialog) {
  const std::vector<std::string> names = desktop.ShowingNames(dialog);
  // Example: the names "Sites" and "Home - page" give true; adding "(choose a site)" gives false.
  const bool asks = std::find(names.begin(), names.end(), "(choose a site)") != names.end();
  const bool site =
      std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.find(" - ") != std::string::npos; });
  return !asks && site;
}

}  // namespace tess_test
