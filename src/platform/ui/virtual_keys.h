#pragma once
// The key codes the windows and controls see: the desktop's virtual-key numbers, which the
// views compare with. Qt's own codes are translated once, where a key event enters the toolkit.
#include <cstdint>

namespace DuiLib {

inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;  // Page Up
inline constexpr int VK_NEXT = 0x22;   // Page Down
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_F1 = 0x70;  // F1 to F12 follow in order

// The virtual-key code of a Qt key code (Qt::Key); 0 for a key without one.
int VirtualKeyOf(int qt_key);

}  // namespace DuiLib
