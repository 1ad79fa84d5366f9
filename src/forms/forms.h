// The driver's windows. Each is shown modally on the calling thread and the
// call returns when it closes; a window that cannot be shown here (no
// display, no GTK 3, a build without windows) throws Error saying why.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "video/live_feed.h"

namespace zorvane {

// The camera search window (and from it the camera details windows).
void ShowCameraSearch();
// The log viewer.
void ShowLogViewer();
// A page (an HTML file) in a window with a browser view, titled caption;
// true once that window is closed. Where no browser view can be had, the
// page goes to the user's browser and the call returns false at once (the
// page's folder must then stay).
bool ShowDocument(const std::string& htmlPath, const std::string& caption);
// Throws the error ShowDocument would where the page could be shown neither
// in a window nor in the user's browser (a build without windows; on
// Windows, no desktop to show on), before any work is done for the page.
void RequireDocumentWindow(const std::string& caption);

// The live window of a clip: the feed's pictures scaled into it, the
// recording's time and the file's name below. Unlike the others it is not
// modal: made on the calling thread, it returns at once, and that thread's
// own event loop paints it (the GLib default main context, the thread's
// message queue). The user may close it; the clip goes on. Closed when the
// object goes. Throws Error saying why where no window can be shown.
class TLiveWindow {
 public:
  virtual ~TLiveWindow() = default;
  // Whether it is still on the screen (the user has not closed it).
  virtual bool Open() const = 0;
};
std::unique_ptr<TLiveWindow> OpenLiveWindow(const std::string& title, const std::string& fileName,
                                            std::shared_ptr<TLiveFeed> feed);

// At unload: the bindings of the window libraries stay (GTK cannot be
// unloaded) but give back the memory they hold.
void ReleaseWindowBindings();

// For tests: called on the window's thread once each window (message boxes
// included) is shown, with the toolkit's window and its title; the window
// runs its own loop meanwhile, so the hook may drive it and close it.
using TWindowShownHook = std::function<void(void* window, const std::string& title)>;
void SetWindowShownHook(TWindowShownHook hook);

}  // namespace zorvane
