/*
 * Turns the kernel's mount table into the chooser's drive list and adds the home, documents and
 * desktop folders. ParseMountTable reads each line's device, mount point and type, and drops
 * pseudo and system mounts. It gives each remaining point a kind from its type or from its disk's
 * removable flag, then sorts the result. ReadShellPlaces feeds it /proc/self/mounts and checks
 * each user folder with stat before listing it.
 */
#include "views/shell_places.h"

#include <sys/stat.h>

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "platform/os/app_folders.h"

namespace {

// Built once on first use and shared by every later parse.
const std::set<std::string>& PseudoTypes() {
  static const std::set<std::string> types = {
      "proc",      "sysfs",   "devtmpfs", "devpts",    "cgroup",   "cgroup2",    "securityfs",
      "debugfs",   "tracefs", "configfs", "fusectl",   "mqueue",   "hugetlbfs",  "pstore",
      "bpf",       "autofs",  "efivarfs", "binfmt_misc", "nsfs",   "rpc_pipefs", "selinuxfs",
      "fuse.gvfsd-fuse", "fuse.portal"};
  return types;
}

bool UnderSystemFolder(const std::string& path) {
  // Matches the folder itself or anything below it: "/run" and "/run/user" are dropped, "/runner"
  // is kept.
  for (const char* top : {"/proc", "/sys", "/dev", "/run"}) {
    std::string t = top;
    if (path == t || path.starts_with(t + "/")) return true;
  }
  return false;
}

// The mount table escapes blanks and backslashes as octal ("\040").
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Three octal digits after a backslash become one byte, so "My\040Disk" gives "My Disk". A
    // backslash without them is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      std::string oct = field.substr(i + 1, 3);
      if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(char(std::strtol(oct.c_str(), nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool RemovableDevice(const std::string& device) {
  if (!device.starts_with("/dev/")) return false;
  std::string name = device.substr(5);
  // A partition ("sdb1") belongs to its disk ("sdb").
  while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
  // For "/dev/sdb1" this reads /sys/block/sdb/removable. A missing file, or a value other than 1,
  // gives false.
  std::ifstream in("/sys/block/" + name + "/removable");
  int flag = 0;
  return in >> flag && flag == 1;
}

int KindOf(const std::string& type, const std::string& device) {
  static const std::set<std::string> remote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p"};
  // The file-system type decides first. The device's removable flag is only read when the type
  // names no remote, optical or memory file system.
  if (remote.count(type)) return kDriveRemote;
  if (type == "iso9660" || type == "udf") return kDriveCdrom;
  if (type == "tmpfs" || type == "ramfs") return kDriveRamDisk;
  if (RemovableDevice(device)) return kDriveRemovable;
  return kDriveFixed;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<ShellDrive> ParseMountTable(const std::string& table) {
  std::vector<ShellDrive> drives;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    // Lines with fewer than three fields are skipped; any fields after the type are ignored.
    if (!(fields >> device >> point >> type)) continue;
    point = Unescape(point);
    // Tested after unescaping, so the tests see the same text that is stored. Empty and relative
    // points are dropped.
    if (PseudoTypes().count(type) || UnderSystemFolder(point) || point.empty() || point[0] != '/') continue;
    int kind = KindOf(type, Unescape(device));
    // A repeated point keeps its first place in the list.
    auto same = std::find_if(drives.begin(), drives.end(), [&](const ShellDrive& d) { return d.path == point; });
    if (same != drives.end()) same->kind = kind;  // a later mount hides the earlier one
    else drives.push_back({point, kind});
  }
  std::sort(drives.begin(), drives.end(), [](const ShellDrive& a, const ShellDrive& b) {
    // "/" sorts before everything, and the rest go by byte order: "/home", "/", "/boot" become
    // "/", "/boot", "/home".
    if ((a.path == "/") != (b.path == "/")) return a.path == "/";
    return a.path < b.path;
  });
  return drives;
}

ShellPlaces ReadShellPlaces() {
  ShellPlaces places;
  std::ifstream in("/proc/self/mounts");
  // A table that cannot be opened reads as empty text and yields no drives.
  places.drives = ParseMountTable(std::string(std::istreambuf_iterator<char>(in), {}));
  auto location = [](QStandardPaths::StandardLocation which) {
    return QStandardPaths::writableLocation(which).toStdString();
  };
  std::string home = QDir::homePath().toStdString();
  if (IsFolder(home)) places.places.push_back({"Home", home});
  // The documents folder the program keeps its data in, once the folders are known.
  std::string data = DataFolder();
  // Documents is DataFolder's parent: "/home/u/Documents/App" gives "/home/u/Documents". With no
  // data folder, the standard documents location is used.
  std::string documents = data.empty() ? location(QStandardPaths::DocumentsLocation) : data.substr(0, data.rfind('/'));
  if (IsFolder(documents) && documents != home) places.places.push_back({"Documents", documents});
  std::string desktop = location(QStandardPaths::DesktopLocation);
  // A folder equal to home is not listed a second time.
  if (IsFolder(desktop) && desktop != home) places.places.push_back({"Desktop", desktop});
  return places;
}
