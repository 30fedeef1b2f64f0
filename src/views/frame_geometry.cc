/*
 * Frame sizes step at monitor widths of 1024 and 1280 (a 1280-pixel monitor gets 968×600); both
 * bands are inclusive 26-pixel strips, the left one at client x 5 to 30.
 */
#include "views/frame_geometry.h"

using DuiLib::POINT;
using DuiLib::RECT;
using DuiLib::SIZE;

SIZE FrameSizeForMonitor(int monitor_width) {
  if (monitor_width <= 1024) return {775, 470};
  if (monitor_width <= 1280) return {968, 600};
  return {992, 625};
}

bool InLeftBand(POINT pt, const RECT& view) {
  return pt.x >= 5 && pt.x <= 30 && pt.y > view.top && pt.y < view.bottom;
}

bool InBottomBand(POINT pt, const RECT& view) {
  return pt.y >= view.bottom - 30 && pt.y <= view.bottom - 5 && pt.x > view.left + 50 &&
         pt.x < view.right - 50;
}
