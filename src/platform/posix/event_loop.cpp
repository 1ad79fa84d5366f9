#include "platform/event_loop.h"

#include <mutex>
#include <thread>

#include "platform/library_binding.h"

namespace zorvane {

namespace {

// GLib's own types, spelled out: its headers are not needed for three calls.
using TIteration = int (*)(void* context, int mayBlock);
using TSourceFunction = int (*)(void* data);
using TTimeoutAdd = unsigned (*)(unsigned ms, TSourceFunction function, void* data);
using TSourceRemove = int (*)(unsigned id);
using TContextCall = int (*)(void* context);
using TContextRelease = void (*)(void* context);

struct TGlib {
  TRuntimeLibrary Library;
  TIteration Iteration = nullptr;
  TTimeoutAdd TimeoutAdd = nullptr;
  TSourceRemove SourceRemove = nullptr;
  TContextCall Acquire = nullptr;
  TContextRelease Release = nullptr;
};

// GLib as the process holds it (loaded by a window); null while it holds none.
const TGlib* BoundGlib() {
  static std::mutex lock;
  static TGlib* glib = new TGlib;  // never unloaded, as GLib never is
  const std::lock_guard<std::mutex> hold(lock);
  if (!glib->Iteration) {
    if (!glib->Library.IsOpen() && !glib->Library.OpenLoaded({"libglib-2.0.so.0"})) return nullptr;
    if (!glib->Library.Bind(glib->Iteration, "g_main_context_iteration") ||
        !glib->Library.Bind(glib->TimeoutAdd, "g_timeout_add") ||
        !glib->Library.Bind(glib->SourceRemove, "g_source_remove") ||
        !glib->Library.Bind(glib->Acquire, "g_main_context_acquire") ||
        !glib->Library.Bind(glib->Release, "g_main_context_release")) {
      glib->Iteration = nullptr;
      return nullptr;
    }
  }
  return glib;
}

int Fired(void* fired) {
  *static_cast<bool*>(fired) = true;
  return 0;  // G_SOURCE_REMOVE
}

}  // namespace

void RunThreadEvents(std::chrono::milliseconds span) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + span;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    // Looked for each time: a window may have brought GLib meanwhile.
    const TGlib* glib = BoundGlib();
    // Another thread runs the loop: nothing to run here.
    if (glib && !glib->Acquire(nullptr)) glib = nullptr;
    if (!glib) {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
      continue;
    }
    // One blocking iteration, woken at the end of the span at the latest.
    bool fired = false;
    const unsigned timer = glib->TimeoutAdd(static_cast<unsigned>(left.count()), &Fired, &fired);
    glib->Iteration(nullptr, 1);
    if (!fired) glib->SourceRemove(timer);
    glib->Release(nullptr);
  }
}

}  // namespace zorvane
