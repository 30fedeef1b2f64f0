#pragma once
// Whether the desktop has a display the windows can open on: a Wayland socket named by
// WAYLAND_DISPLAY, an X server that accepts a connection on DISPLAY, or a Qt platform chosen
// by QT_QPA_PLATFORM that needs none. Writes nothing and keeps no connection.
#include <string>

bool DisplayAvailable(std::string* why);
