// The calling thread's event loop, run for a while as a platform's own
// thread runs it between calls: a window the add-in left open on that thread
// is painted and answers meanwhile. For hosts that stand in for the
// platform.
#pragma once

#include <chrono>

namespace zorvane {

// Runs the thread's events for span and returns after it: on Linux the GLib
// default main context, when GLib is in the process (else it only waits);
// on Windows the thread's messages.
void RunThreadEvents(std::chrono::milliseconds span);

}  // namespace zorvane
