/*
 * Runs an Xvfb server for GUI tests, points DISPLAY at it, and finds or closes windows on an X
 * display by title. The shared display is made on first use and destroyed at exit, which restores
 * the earlier DISPLAY. WaitForWindow and CloseWindow each open and close their own connection to
 * the named display, so the caller keeps no connection.
 */
#include "tests/support/virtual_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace zorvane::testing {

namespace {

// Looks only in these three folders, not in PATH; an empty result means none of them has an
// executable of that name.
std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

XErrorHandler previousHandler = nullptr;

// A window may close between being listed and being asked about: that error
// is no failure of the test (Xlib's own handler would end the program).
int IgnoreVanishedWindows(Display* d, XErrorEvent* e) {
  // Every other error goes to the handler installed before, or is ignored when there was none.
  if (e->error_code == BadWindow) return 0;
  return previousHandler ? previousHandler(d, e) : 0;
}

void IgnoreVanishedWindowsOnce() {
  // A function-local static runs this once per process, even with several threads. An Xlib error
  // handler applies to the whole process, not to one display.
  static const bool installed = [] {
    previousHandler = XSetErrorHandler(IgnoreVanishedWindows);
    return true;
  }();
  (void)installed;
}

// Reads _NET_WM_NAME as UTF8_STRING, up to 1024 32-bit units. A window without that property, or a
// failed request, gives an empty title, so a window titled only through WM_NAME does not match.
std::string TitleOf(Display* d, Window w) {
  IgnoreVanishedWindowsOnce();
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

bool Shown(Display* d, Window w) {
  XWindowAttributes a{};
  // IsViewable requires the window and all of its ancestors to be mapped.
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// Depth-first from w, returning the first viewable window whose title matches; it returns 0 when
// there is none or when the tree query fails, as for a window that has vanished.
Window Find(Display* d, Window w, const std::string& title) {
  IgnoreVanishedWindowsOnce();
  if (TitleOf(d, w) == title && Shown(d, w)) return w;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = Find(d, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

std::string VirtualDisplay::CannotRun() {
  if (FindProgram("Xvfb").empty()) return "Xvfb is not installed (Debian package xvfb)";
  return {};
}

VirtualDisplay& VirtualDisplay::Shared() {
  // The first call starts Xvfb, and throws if it cannot; later calls return the same display.
  // atexit deletes it, which stops Xvfb and restores DISPLAY.
  static VirtualDisplay* shared = [] {
    auto* display = new VirtualDisplay();
    std::atexit([] { delete shared; });
    return display;
  }();
  return *shared;
}

// Xvfb picks a free display number and writes it, ending in a newline, to descriptor 3. dup2
// clears O_CLOEXEC on that copy, so it survives the exec. The parent waits up to 30 s for the
// line; a closed pipe or a timeout kills and reaps the child and throws. Example: "99\n" gives the
// name ":99".
VirtualDisplay::VirtualDisplay() {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string xvfb = FindProgram("Xvfb");
  FPid = fork();
  if (FPid == 0) {
    dup2(pipeFds[1], 3);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(xvfb.c_str(), "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
          "tcp", "-noreset", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit keeps the forked copy from running the parent's atexit
    // handlers.
    _exit(127);
  }
  close(pipeFds[1]);
  std::string number;
  pollfd p{pipeFds[0], POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[32];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  if (number.find('\n') == std::string::npos) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  FName = ":" + number.substr(0, number.find('\n'));
  if (const char* old = std::getenv("DISPLAY")) {
    FHadDisplay = true;
    FSavedDisplay = old;
  }
  // Replaces DISPLAY for this process and the programs it starts; the old value is kept so the
  // destructor can put it back.
  setenv("DISPLAY", FName.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
  if (FHadDisplay) {
    setenv("DISPLAY", FSavedDisplay.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
}

// Polls every 100 ms until a shown window with that title appears or timeout seconds pass. It
// returns the window's id, or 0, also when the display cannot be opened.
unsigned long WaitForWindow(const std::string& display, const std::string& title,
                            double timeout) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 0;
  Window found = 0;
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long>(timeout * 1000));
  while (!found && std::chrono::steady_clock::now() < end) {
    found = Find(d, DefaultRootWindow(d), title);
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XCloseDisplay(d);
  return found;
}

void CloseWindow(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  // Sends a WM_PROTOCOLS message carrying WM_DELETE_WINDOW, the request a close box makes, so the
  // program can confirm or refuse as it would for a user.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
}

}  // namespace zorvane::testing
