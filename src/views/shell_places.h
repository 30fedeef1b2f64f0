#pragma once
// What the folder chooser offers at its first level: the mounted file systems (in place of
// drives) and the user's own folders. Read from the running system; tests build their own.
#include <string>
#include <vector>

// Kinds of a mount, numbered as the chooser's pictures expect them.
enum DriveKind { kDriveRemovable = 2, kDriveFixed = 3, kDriveRemote = 4, kDriveCdrom = 5, kDriveRamDisk = 6 };

struct ShellDrive {
  std::string path;  // the mount point
  int kind = kDriveFixed;
};

struct ShellPlace {
  std::string label;  // general-text name: "Home", "Documents", "Desktop"
  std::string path;
};

struct ShellPlaces {
  std::vector<ShellDrive> drives;
  std::vector<ShellPlace> places;
};

// The mount points of a mount table in /proc/self/mounts form, without the kernel's pseudo
// file systems and the mounts under /proc, /sys, /dev and /run; "/" first, then by path, each
// point once.
std::vector<ShellDrive> ParseMountTable(const std::string& table);
// The running system's drives and the home, documents and desktop folders that exist.
ShellPlaces ReadShellPlaces();
