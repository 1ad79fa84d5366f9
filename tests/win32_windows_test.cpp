// The Win32 windows on a virtual display, as a user meets them: the action
// runs on the test's main thread (each window modal there) while a user
// thread finds the window by its title, reads and changes its controls,
// clicks, presses keys and takes screenshots into the build folder's
// screenshots/. with_wine_display.py gives the program its display, and the
// private network with its cameras where a test needs one.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "driver/camera_driver.h"
#include "forms/win32/control_ids.h"
#include "log/log_writer.h"
#include "platform/windows/windows_text.h"
#include "tests/support/checks.h"
#include "tests/support/host_runner.h"
#include "tests/support/process.h"
#include "tests/support/win32_driving.h"
#include "tests/support/build_paths.h"

namespace zorvane {
namespace {

using namespace testing;
using namespace win32;

// Gives an empty string for an unset variable, so callers cannot tell unset from set-but-empty;
// ScopedEnv calls getenv itself where that difference matters.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Sets an environment variable (of the C runtime and of the process) for the scope.
class ScopedEnv {
 public:
  // The presence and the old value are both taken before Put changes anything, so the destructor
  // has the state from before this scope.
  ScopedEnv(const std::string& name, const std::string& value) : FName(name) {
    FHad = std::getenv(name.c_str()) != nullptr;
    FOld = Environment(name.c_str());
    Put(value);
  }
  // A variable that did not exist before gets "NAME=" here; for _wputenv an empty value removes
  // the variable rather than leaving it set to empty.
  ~ScopedEnv() { Put(FHad ? FOld : ""); }

 private:
  // The "NAME=value" pair is built as narrow text and passed through Wide, because _wputenv takes
  // wide characters.
  void Put(const std::string& value) { _wputenv(Wide(FName + "=" + value).c_str()); }
  std::string FName, FOld;
  bool FHad = false;
};

// Every part is kept as text, the port too, because the tests compare it with text read back from
// edit controls.
struct TCamera {
  std::string Name, Address, Port;
};

// The cameras with_wine_display.py started: "NAME=ADDRESS:PORT;...".
std::vector<TCamera> Cameras() {
  // Parsing example: "cam1=host:8080;x" gives one camera {"cam1", "host", "8080"}. "x" has no '='
  // or ':' and is skipped, so an unset variable gives an empty list.
  std::vector<TCamera> cameras;
  std::stringstream list(Environment("ZORVANE_TEST_CAMERAS"));
  for (std::string entry; std::getline(list, entry, ';');) {
    // rfind makes the last colon the one that splits off the port; find makes the first '=' the
    // one that ends the name.
    const size_t eq = entry.find('='), colon = entry.rfind(':');
    if (eq == std::string::npos || colon == std::string::npos) continue;
    cameras.push_back({entry.substr(0, eq), entry.substr(eq + 1, colon - eq - 1),
                       entry.substr(colon + 1)});
  }
  return cameras;
}

// A file that is missing or unreadable gives an empty string. The WaitUntil loops depend on this
// while they wait for a file to be written.
std::string ReadText(const std::string& path) {
  std::ifstream in(std::filesystem::path(Wide(path)), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode keeps the "\r\n" endings exactly as written. Without append the file is truncated,
// and the log test uses append to grow a file the viewer is following.
void WriteText(const std::string& path, const std::string& text, bool append = false) {
  std::ofstream out(std::filesystem::path(Wide(path)),
                    std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << text;
}

class WindowTest : public ::testing::Test {
 protected:
  // ZORVANE_TEST_DISPLAY set to "none" is the one case NoDisplayTest needs, so each run selects
  // either the window tests or the no-display test, never both.
  void SetUp() override {
    const std::string display = Environment("ZORVANE_TEST_DISPLAY");
    if (display.empty() || display == "none")
      GTEST_SKIP() << "skipped: needs the virtual display of tests/with_wine_display.py";
  }
};

// On the private network's client host, with the cameras the wrapper named.
class SearchWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // GTEST_SKIP in the base SetUp only returns from that function, so the derived setup must
    // check here before it reads the network.
    if (IsSkipped()) return;
    // ZORVANE_TEST_NETWORK holds this address only on the private network's client host. The
    // camera list is read once per test, before the test body.
    if (Environment("ZORVANE_TEST_NETWORK") != "198.51.100.2")
      GTEST_SKIP() << "skipped: needs the private network (with_wine_display.py --network)";
    cameras = Cameras();
  }
  std::vector<TCamera> cameras;
};

TEST_F(SearchWindowTest, CamerasFoundFailedAndShownInDetail) {
  // The order matters to the later checks: index 1 must be the second good camera and index 2 the
  // camera that refuses the password.
  ASSERT_EQ(cameras.size(), 3u) << "cam1, cam2 and locked (another password)";
  std::vector<std::string> progress, found, details, allDetails, again;
  std::string failure, finalProgress;
  bool searchDisabled = false, escapeIgnored = false, inked = false;
  // The first function drives the windows. The second makes the driver call, which blocks while
  // its window is modal. The checks after AsUser read what the first function stored in the
  // captured locals.
  AsUser(
      [&] {
        HWND window = WaitForWindow("ONVIF устройства");
        // ASSERT here only leaves the driving function. The stored results then stay at their
        // defaults, and the checks after AsUser report the failure.
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(Text(Control(window, kEdtUser)), "admin");
        EXPECT_EQ(Text(Control(window, kEdtPassword)), "kqzvt");
        // ES_PASSWORD in the edit's style is what masks the characters, so the test reads the
        // style and does not trust the screenshot.
        EXPECT_TRUE(GetWindowLongW(Control(window, kEdtPassword), GWL_STYLE) & ES_PASSWORD)
            << "the password in clear";
        HWND interfaces = Control(window, kCbbLocalIPs);
        // The client host has exactly one usable interface, so the combo lists that one address
        // and already has it selected.
        EXPECT_EQ(ComboItems(interfaces), std::vector<std::string>{"198.51.100.2"});
        EXPECT_EQ(ComboText(interfaces), "198.51.100.2");
        Screenshot(window, "search-window");
        // The search uses "secret" rather than the default password. The third camera was set up
        // with another password, so only it fails.
        SetText(Control(window, kEdtPassword), "secret");
        HWND search = Control(window, kButton2);
        HWND label = Control(window, kLblProgress);
        Click(search);
        // The button must turn disabled within 5 s of the click. The result is kept and checked
        // after AsUser so the walk through the windows continues either way.
        searchDisabled = WaitUntil([&] { return !IsEnabled(search); }, 5);
        // What the progress line says until the search ends.
        bool shot = false;
        // Polls for up to 60 s until the search button is enabled again. Each time the progress
        // text changes it is recorded once, so repeated polls of the same text do not pile up.
        WaitUntil(
            [&] {
              const std::string now = Text(label);
              if (progress.empty() || progress.back() != now) progress.push_back(now);
              // rfind with position 0 is a starts-with test. The flag limits the screenshot to the
              // first progress text that shows the search under way.
              if (!shot && now.rfind("Поиск камер", 0) == 0) {
                Screenshot(window, "search-window-searching");
                shot = true;
              }
              return IsEnabled(search);
            },
            60);
        HWND list = Control(window, kLvDevices);
        found = ListItems(list);
        finalProgress = Text(label);
        const TPicture picture = Screenshot(window, "search-window-found");
        // HasInk looks for drawn pixels inside each control's rectangle in the screenshot.
        // Controls that hold text but paint nothing would fail here.
        inked = HasInk(picture, PlaceIn(window, label)) && HasInk(picture, PlaceIn(window, list));

        // A double click: the details of a camera.
        DoubleClickItem(list, 1);
        // If the details window never appears, this block is skipped and details stays empty. The
        // ASSERT on its size after AsUser then fails.
        if (HWND detail = WaitForWindow("ONVIF устройство")) {
          EXPECT_EQ(Text(Control(detail, kEdtName)), "cam2 на 198.51.100.12");
          EXPECT_EQ(Text(Control(detail, kEdtHost)), "198.51.100.12");
          EXPECT_EQ(Text(Control(detail, kEdtPort)), cameras[1].Port);
          EXPECT_NE(Text(Control(detail, kEdtSnapshotURI)).find("198.51.100.12"),
                    std::string::npos);
          // With false only the expanded lines are returned, with true every line. allDetails is
          // longer only because the profiles start collapsed.
          details = TreeLines(Control(detail, kTvProfiles), false);
          allDetails = TreeLines(Control(detail, kTvProfiles), true);
          Screenshot(detail, "camera-details");
          PressKey(detail, VK_ESCAPE);  // not bound: the window stays
          // A one-second wait for a close that must not happen: WaitForClosed returning true would
          // mean Escape had closed the window.
          escapeIgnored = !WaitForClosed(detail, 1);
          Click(Control(detail, kBtnOK));
          EXPECT_TRUE(WaitForClosed(detail));
        }
        // ... and the reason of a failed one.
        DoubleClickItem(list, 2);
        if (HWND box = WaitForWindow("Ошибка")) {
          failure = MessageText(box);
          Screenshot(box, "search-failed-camera");
          Click(Control(box, IDOK));
          EXPECT_TRUE(WaitForClosed(box));
        }
        // The list is still there; a second search empties it first.
        EXPECT_EQ(ListItems(list).size(), 3u);
        Click(search);
        // Once the button is disabled, the second search is under way. By then the list must
        // already have been emptied, which `again` records.
        EXPECT_TRUE(WaitUntil([&] { return !IsEnabled(search); }, 5));
        again = ListItems(list);
        // Escape on the search window closes it while the second search is still running. The 60 s
        // wait lets the cancelled search wind down.
        PressKey(window, VK_ESCAPE);  // closes, the search cancelled
        EXPECT_TRUE(WaitForClosed(window, 60));
      },
      [] {
        TDriver driver;
        // Discover blocks this thread until the search window closes, so it returns only after the
        // driving function has finished.
        EXPECT_NO_THROW(driver.RunAdditionalAction("Discover"));
      });
  EXPECT_TRUE(searchDisabled) << "«Поиск» stays enabled during the search";
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().rfind("Поиск камер", 0), 0u) << progress.front();
  // The failed camera is listed by address and port, not by name, which is why the expected entry
  // uses the wrapper's port for index 2.
  EXPECT_EQ(found, (std::vector<std::string>{"cam1 на 198.51.100.11", "cam2 на 198.51.100.12",
                                             "198.51.100.13:" + cameras[2].Port}));
  // The final line counts the two cameras that answered and the one that refused.
  EXPECT_EQ(finalProgress, "Найдено камер: 2, с ошибкой: 1");
  EXPECT_TRUE(inked) << "the progress line or the list shows nothing on screen";
  // Only the root is expanded.
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[0], "Profiles");
  EXPECT_EQ(details[1].rfind("  Name: ", 0), 0u) << details[1];
  EXPECT_GT(allDetails.size(), details.size());
  EXPECT_TRUE(escapeIgnored) << "Escape closed the camera details";
  EXPECT_NE(failure.find("Sender not authorized"), std::string::npos) << failure;
  EXPECT_TRUE(again.empty()) << again.size() << " items left from the first search";
}

TEST_F(SearchWindowTest, NoCameraAnswersAndTheWindowClosesWithItsButton) {
  std::string message;
  // Starts non-empty, so a list that was never read fails the empty check below.
  std::vector<std::string> found{"not read"};
  AsUser(
      [&] {
        HWND window = WaitForWindow("ONVIF устройства");
        ASSERT_NE(window, nullptr);
        // No camera is on this network. The search ends with an error box, and the 60 s wait
        // covers the whole probe.
        Click(Control(window, kButton2));
        if (HWND box = WaitForWindow("Ошибка", 60)) {
          message = MessageText(box);
          Screenshot(box, "search-no-devices");
          Click(Control(box, IDOK));
          EXPECT_TRUE(WaitForClosed(box));
        }
        // The box can appear before the search has fully ended. The button turning enabled again
        // marks the real end.
        EXPECT_TRUE(WaitUntil([&] { return IsEnabled(Control(window, kButton2)); }, 60));
        found = ListItems(Control(window, kLvDevices));
        // kButton1 closes the window. Here it is used instead of Escape, so the button's own close
        // path is exercised.
        Click(Control(window, kButton1));
        EXPECT_TRUE(WaitForClosed(window));
      },
      [] {
        TDriver driver;
        EXPECT_NO_THROW(driver.RunAdditionalAction("Discover"));
      });
  EXPECT_EQ(message, "Устройства не найдены");
  EXPECT_TRUE(found.empty());
}

TEST_F(SearchWindowTest, ClosingDuringASearchOfSlowCamerasEndsIt) {
  ASSERT_GE(cameras.size(), 2u) << "cameras that never answer their questions";
  // For example, with 3 cameras the text to reach is "Опрос камер: 0 из 3": every camera has
  // answered the probe and none has answered the questions that follow.
  const std::string asking = "Опрос камер: 0 из " + std::to_string(cameras.size());
  std::chrono::steady_clock::time_point closed{};
  std::string progress;
  bool reached = false;
  AsUser(
      [&] {
        HWND window = WaitForWindow("ONVIF устройства");
        ASSERT_NE(window, nullptr);
        SetText(Control(window, kEdtPassword), "secret");
        Click(Control(window, kButton2));
        // Every camera answered the probe and is being asked, none has answered.
        HWND label = Control(window, kLblProgress);
        reached = WaitUntil([&] { return Text(label) == asking; }, 30);
        // One more second at the same text shows the count is stuck at zero rather than just
        // passing through it.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        progress = Text(label);
        Screenshot(window, "search-window-slow-cameras");
        // The clock starts right before the close click, so `took` spans from closing the window
        // to the return of the driver call on the main thread.
        closed = std::chrono::steady_clock::now();
        Click(Control(window, kButton1));
        EXPECT_TRUE(WaitForClosed(window, 60));
      },
      [] {
        TDriver driver;
        EXPECT_NO_THROW(driver.RunAdditionalAction("Discover"));
      });
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - closed);
  EXPECT_TRUE(reached) << "never «" << asking << "»";
  EXPECT_EQ(progress, asking);
  std::printf("from \"Закрыть\" to the call's return: %lld ms (%zu cameras being asked)\n",
              static_cast<long long>(took.count()), cameras.size());
  // WinHTTP ends an exchange that hangs only at its time limits: a hang check only.
  EXPECT_LT(took, std::chrono::seconds(60));
}

TEST_F(WindowTest, AHostWithoutAnAddressSaysSoAndStillOpensTheWindow) {
  // Only a run that leaves loopback as the sole interface sets this value. A normal
  // private-network run skips this test.
  if (Environment("ZORVANE_TEST_NETWORK") != "loopback")
    GTEST_SKIP() << "skipped: needs a network with loopback alone (with_wine_display.py "
                    "--no-address, root)";
  std::string message;
  // A non-empty start, so an unread combo fails the empty check instead of passing it.
  std::vector<std::string> interfaces{"not read"};
  AsUser(
      [&] {
        // The "no interface" box comes before the search window. If it never appears, message
        // stays empty and the check after AsUser fails.
        if (HWND box = WaitForWindow("Ошибка")) {
          message = MessageText(box);
          Screenshot(box, "search-no-interface");
          Click(Control(box, IDOK));
          EXPECT_TRUE(WaitForClosed(box));
        }
        HWND window = WaitForWindow("ONVIF устройства");
        ASSERT_NE(window, nullptr);
        interfaces = ComboItems(Control(window, kCbbLocalIPs));
        Screenshot(window, "search-window-no-interface");
        // Closed through Close rather than a control, so closing from outside the window's buttons
        // is covered.
        Close(window);
        EXPECT_TRUE(WaitForClosed(window));
      },
      [] {
        TDriver driver;
        EXPECT_NO_THROW(driver.RunAdditionalAction("Discover"));
      });
  EXPECT_EQ(message, "Сетевой интерфейс отсутствует");
  EXPECT_TRUE(interfaces.empty());
}

TEST_F(WindowTest, TheLogViewerFollowsTheFileAndKeepsTheCaret) {
  TempDir data;
  // The data folder is redirected before GetLogPath is called, so the folder it returns is
  // resolved with the temporary data folder in place.
  const ScopedEnv env("ZORVANE_DATA_DIR", data.path());
  const std::string folder = GetLogPath(true);
  ASSERT_NE(folder.find("Telvask"), std::string::npos) << folder;
  std::string text;
  // Sixty numbered lines with "\r\n" endings; shown and grown are compared with this text byte for
  // byte.
  for (int i = 0; i < 60; ++i) text += "10:00:" + std::to_string(i) + " строка журнала\r\n";
  // Two files exist when the window opens. The newer name is the one the viewer must choose, as
  // `chosen` checks.
  WriteText(folder + "zorvane_2026.12.09.log", "вчера\r\n");
  WriteText(folder + "zorvane_2026.12.10.log", text);
  const std::string later = folder + "zorvane_2026.12.11.log";
  std::vector<std::string> files, filesLater;
  std::string chosen, shown, grown, status;
  std::pair<int, int> caret{-1, -1};
  bool inked = false;
  HANDLE held = INVALID_HANDLE_VALUE;
  AsUser(
      [&] {
        HWND window = WaitForWindow("Просмотр лога");
        ASSERT_NE(window, nullptr);
        HWND combo = Control(window, kCbbLogFiles);
        HWND log = Control(window, kMmoLog);
        files = ComboItems(combo);
        chosen = ComboText(combo);
        shown = Text(log);
        // Puts the caret at offset 25. After the text reloads it must still be at 25, which
        // `caret` checks.
        Select(log, 25, 25);
        const TPicture picture = Screenshot(window, "log-viewer");
        inked = HasInk(picture, PlaceIn(window, log));
        // The writer appends; within a second or two the text follows.
        WriteText(folder + "zorvane_2026.12.10.log", "10:01:00 новая строка\r\n", true);
        EXPECT_TRUE(WaitUntil([&] { return Text(log) != shown; }, 5));
        grown = Text(log);
        caret = Selection(log);
        // A file begun since the window opened appears when the list drops down.
        WriteText(later, "завтра\r\n");
        DropDown(combo);
        // The result is ignored here; filesLater's size is what gets checked after AsUser.
        WaitUntil([&] { return ComboItems(combo).size() == 3; }, 5);
        filesLater = ComboItems(combo);
        // A file that cannot be read (another program holds it): the reason below.
        held = CreateFileW(std::filesystem::path(Wide(later)).c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(held, INVALID_HANDLE_VALUE);
        // Index 2 is the file written after the window opened, the one now held exclusively.
        ChooseComboItem(combo, 2);
        HWND line = Control(window, kLblStatus);
        EXPECT_TRUE(WaitUntil([&] { return !Text(line).empty(); }, 5));
        status = Text(line);
        Screenshot(window, "log-viewer-status");
        Close(window);
        EXPECT_TRUE(WaitForClosed(window));
      },
      [] {
        TDriver driver;
        EXPECT_NO_THROW(driver.RunAdditionalAction("ViewLog"));
      });
  // The handle is closed only after AsUser, so the file stays locked until the window has shown
  // its status.
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  // Only the two files present at opening are listed, sorted by name.
  EXPECT_EQ(files, (std::vector<std::string>{"zorvane_2026.12.09.log", "zorvane_2026.12.10.log"}));
  EXPECT_EQ(chosen, "zorvane_2026.12.10.log");
  EXPECT_EQ(shown, text);
  EXPECT_TRUE(inked) << "the log's text is not on the screen";
  EXPECT_EQ(grown, text + "10:01:00 новая строка\r\n");
  EXPECT_EQ(caret, std::make_pair(25, 25));
  EXPECT_EQ(filesLater.size(), 3u);
  EXPECT_FALSE(status.empty());
  std::printf("the status line for a file held by another program: %s\n", status.c_str());
}

// Under Wine there is no HTML engine: the page goes to the user's browser
// (the wrapper's stand-in xdg-open, through winebrowser).
TEST_F(WindowTest, TheHelpGoesToTheUsersBrowserAndItsFolderStaysWithTheDriver) {
  TempDir tmp;
  // Both TMP and TEMP point at the temporary folder, so the help's folder is created there and can
  // be counted.
  const ScopedEnv tmpEnv("TMP", tmp.path()), tempEnv("TEMP", tmp.path());
  const std::string browserLog = Environment("ZORVANE_TEST_BROWSER_LOG");
  std::string opened;
  size_t folders = 0;
  {
    TDriver driver;
    EXPECT_NO_THROW(driver.RunAdditionalAction("ShowHelp"));
    // The assignment inside the condition keeps the last text read. The loop waits up to 20 s for
    // the browser launch to write its line.
    EXPECT_TRUE(WaitUntil([&] { return !(opened = ReadText(browserLog)).empty(); }, 20));
    // Counted while the driver object still exists, before the block's end destroys it.
    folders = ListDir(tmp.path()).size();
  }
  std::printf("the user's browser was given: %s", opened.c_str());
  // The browser gets a Unix-style path, so only the folder's last name followed by "/" is searched
  // for.
  const std::string name = std::filesystem::path(Wide(tmp.path())).filename().string();
  EXPECT_NE(opened.find(name + "/"), std::string::npos) << opened;
  EXPECT_NE(opened.find("/md.html\n"), std::string::npos) << opened;
  EXPECT_EQ(folders, 1u);  // the page's own folder, for the browser to read
  // Checked after the block, once the driver object has been destroyed.
  EXPECT_TRUE(ListDir(tmp.path()).empty());  // gone with the driver object
}

// ---- through the command-line host, as the platform calls -----------------------------

TEST_F(WindowTest, TheActionsOpenTheirWindowsThroughTheHost) {
  HostRunner host(ZORVANE_LIB_PATH);
  TempDir tmp;
  const std::vector<std::string> env{"ZORVANE_DATA_DIR=" + host.DataDir(), "TMP=" + tmp.path(),
                                     "TEMP=" + tmp.path()};
  // Builds the host's arguments: the action call, "--", then a call of ПолучитьОшибку. For
  // "ViewLog" the first call gets "s:ViewLog".
  const auto action = [&](const std::string& name) {
    return std::vector<std::string>{"call", "ВыполнитьДополнительноеДействие", "s:" + name, "--",
                                    "call", "ПолучитьОшибку", "s:"};
  };
  // Each tuple holds the action, the title of its window and the screenshot name.
  for (const auto& [name, title, shot] :
       {std::tuple<std::string, std::string, std::string>{"Discover", "ONVIF устройства",
                                                          "host-search-window"},
        {"ViewLog", "Просмотр лога", "host-log-viewer"}}) {
    RunResult result;
    // The host blocks until its window closes, so it runs on another thread while this thread
    // finds the window and closes it.
    std::thread caller([&] { result = RunProgram(ZORVANE_HOST_PATH, action(name), env, 60); });
    HWND window = WaitForAnyWindow(title, 30);
    EXPECT_NE(window, nullptr) << title;
    if (window) {
      Screenshot(window, shot);
      Close(window);
    }
    // Joined before `result` is read, because the other thread writes it.
    caller.join();
    EXPECT_FALSE(result.timedOut) << name;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(Has(result.output, "result: b:true")) << result.output;
  }
  // The help: to the browser, true, and its folder gone when the host ends.
  // (winebrowser starts on its own and may look for the page after the host
  // has removed it: then it passes the Windows name on as it is.)
  const std::string browserLog = Environment("ZORVANE_TEST_BROWSER_LOG");
  // Emptied first, so the wait below can only be satisfied by this run's line.
  WriteText(browserLog, "");
  const RunResult help = RunProgram(ZORVANE_HOST_PATH, action("ShowHelp"), env, 60);
  EXPECT_TRUE(Has(help.output, "result: b:true")) << help.output;
  EXPECT_TRUE(WaitUntil([&] { return Has(ReadText(browserLog), "md.html\n"); }, 20))
      << ReadText(browserLog);
  // After the host has ended, no folder of the help may be left in TMP.
  EXPECT_TRUE(ListDir(tmp.path()).empty());
}

// Wine started without a display (a program of a wineserver that has one
// shows its windows there whatever its own DISPLAY says).
TEST(NoDisplayTest, TheWindowsAreRefusedAndTheHostGoesOn) {
  // Runs only in the "none" mode that WindowTest skips, so each run gets one of the two kinds of
  // tests.
  if (Environment("ZORVANE_TEST_DISPLAY") != "none")
    GTEST_SKIP() << "skipped: needs Wine without a display (with_wine_display.py --no-display)";
  for (const auto& [action, caption] : {std::pair<std::string, std::string>{"Discover", "Поиск камеры"},
                                        {"ViewLog", "Просмотр лога"}}) {
    // Each action must throw. ErrorOf returns the message, which must begin with the window's
    // caption. For Discover that caption is "Поиск камеры", not the search window's title.
    const std::string error = ErrorOf([&] { TDriver().RunAdditionalAction(action); });
    EXPECT_EQ(error.rfind("Окно «" + caption + "» не может быть показано: ", 0), 0u) << error;
  }
  HostRunner host(ZORVANE_LIB_PATH);
  // Through the host the same failure is not fatal: the exit code stays 0, the call returns false,
  // and ПолучитьОшибку gives the message.
  const RunResult result = host.Host({"call", "ВыполнитьДополнительноеДействие", "s:Discover",
                                      "--", "call", "ПолучитьОшибку", "s:"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(Has(result.output, "result: b:false")) << result.output;
  EXPECT_TRUE(Has(result.output, "Окно «Поиск камеры» не может быть показано: ")) << result.output;
}

}  // namespace
}  // namespace zorvane
