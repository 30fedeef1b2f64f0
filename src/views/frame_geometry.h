#pragma once
// The main frame's sizes and hover bands as plain functions of numbers, so that they can be
// checked without a window.
#include "platform/ui/ui_types.h"

// The frame's size for the width of its monitor.
DuiLib::SIZE FrameSizeForMonitor(int monitor_width);
// Whether a client point lies in the band at the main view's left edge that slides the left
// panel out, or in the band at its bottom edge that slides the bottom panel out.
bool InLeftBand(DuiLib::POINT pt, const DuiLib::RECT& view);
bool InBottomBand(DuiLib::POINT pt, const DuiLib::RECT& view);
