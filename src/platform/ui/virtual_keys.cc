/*
 * Translates Qt key codes into the desktop's virtual-key numbers that the toolkit's windows
 * compare with.
 */
#include "platform/ui/virtual_keys.h"

#include <Qt>

namespace DuiLib {

int VirtualKeyOf(int qt_key) {
  // Digits and the letters A-Z carry the same numbers in both sets.
  if ((qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) || (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)) return qt_key;
  // Function keys map by offset, so F5 becomes VK_F1 + 4.
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) return VK_F1 + (qt_key - Qt::Key_F1);
  switch (qt_key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    // The keypad's Enter is reported as the main Return key.
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    // Any other key, modifiers included, has no virtual-key code here.
    default: return 0;
  }
}

}  // namespace DuiLib
