/*
 * Pumps the thread's Windows messages until span has passed, sleeping in
 * MsgWaitForMultipleObjectsEx between batches.
 */
#include "platform/event_loop.h"

#include <windows.h>

namespace zorvane {

void RunThreadEvents(std::chrono::milliseconds span) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + span;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT was already removed by PeekMessage, so it is posted again with its exit code and
      // the outer loop still ends.
      if (message.message == WM_QUIT) {
        // Left for the thread's own loop.
        PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}

}  // namespace zorvane
