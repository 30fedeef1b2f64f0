#pragma once
// The snap worker's progress while it reads or fills a catalogue, in percent. Emitted on the
// snap worker's thread; the views connect to it (on the user-interface thread, before the worker
// runs) and carry it over to their own thread.
#include <sigc++/sigc++.h>

extern sigc::signal<void, int> SigLoadingProgress;
