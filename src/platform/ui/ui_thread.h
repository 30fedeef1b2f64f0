#pragma once
// The user-interface thread, which alone may make, show, close and look up windows and their
// controls (Qt's widgets are not thread-safe; other threads post to a window's handle). The
// first toolkit call binds it; a call from another thread then stops the program, naming the
// function.
#include "netenginer/zt/thread_affinity.h"

namespace DuiLib {

zt::ThreadAffinity& UiThread();

}  // namespace DuiLib

#define UI_CHECK_THREAD() ZT_CHECK_ON_THREAD(::DuiLib::UiThread())
