/*
 * Drives the Win32 windows of the program under test from a second thread. AsUser runs the user's
 * steps on a driver thread while the action, which may show modal windows, runs on the calling
 * thread. Queries go through SendMessageTimeout, so a hung window fails the test after 10 s, while
 * clicks, key presses and double clicks are posted, so the driver never waits on a modal loop they
 * open. Windows are found by title among the visible top-level windows, usually those of this
 * process. Screenshots are copied from the screen and written as uncompressed PNGs by a small
 * encoder built here.
 */
#include "tests/support/win32_driving.h"
// After windows.h:
#include <commctrl.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/windows/windows_text.h"
#include "tests/support/build_paths.h"

namespace zorvane::testing {

namespace {

// A message sent to a window of another thread, given up after 10 s so that
// a window that stopped answering fails the test instead of hanging it.
LRESULT Send(HWND window, UINT message, WPARAM w = 0, LPARAM l = 0) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, w, l, SMTO_NORMAL, 10000, &result)) {
    ADD_FAILURE() << "window " << window << " did not answer message 0x" << std::hex << message;
    return 0;
  }
  return static_cast<LRESULT>(result);
}

std::string TitleOf(HWND window) {
  wchar_t title[512] = L"";
  // Read by the window manager's side, never waiting on the window's thread.
  InternalGetWindowText(window, title, 512);
  return Narrow(title);
}

// The search's criteria and results, passed to Collect through EnumWindows' LPARAM.
struct TFind {
  std::string Title;
  bool OwnProcess;
  std::vector<HWND> Found;
};

// Keeps visible windows whose title equals Title exactly, counting only this process's windows
// when OwnProcess is set; an empty Title keeps every such window. Returning TRUE every time lets
// the enumeration cover all top-level windows.
BOOL CALLBACK Collect(HWND window, LPARAM param) {
  auto* find = reinterpret_cast<TFind*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (find->OwnProcess && process != GetCurrentProcessId()) return TRUE;
  if (!IsWindowVisible(window)) return TRUE;
  if (!find->Title.empty() && TitleOf(window) != find->Title) return TRUE;
  find->Found.push_back(window);
  return TRUE;
}

std::vector<HWND> TopWindows(const std::string& title, bool ownProcess) {
  TFind find{title, ownProcess, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&find));
  return find.Found;
}

// Set while AsUser's action has returned: no window of this process will come.
std::atomic<bool> gActionReturned{false};

std::string ScreenshotPath(const std::string& name) {
  // The folder is created if missing, with errors ignored. The name goes through Wide and Narrow
  // so the path is built with wide strings.
  const std::filesystem::path dir(Wide(ZORVANE_SCREENSHOT_DIR));
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return Narrow((dir / Wide(name + ".png")).wstring());
}

// ---- PNG ----------------------------------------------------------------------------

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  // Table-driven CRC-32, as PNG chunks require. crc continues an earlier result, and 0 starts a
  // new one.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Adler-32 of the uncompressed data, which ends a zlib stream: a is 1 plus the byte sum and b is
// the sum of the successive a values, both mod 65521. Example: "ab" gives a = 98 then 196, and b =
// 98 then 294, so the result is 294 << 16 | 196.
uint32_t Adler32(const std::string& data) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void PutBig32(std::string& out, uint32_t v) {
  // Most significant byte first, as PNG's length and CRC fields are.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// A chunk is the data's length, then the type and data, then a CRC over the type and data only,
// not the length.
void Chunk(std::string& png, const char* type, const std::string& data) {
  PutBig32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  PutBig32(png, Crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string StoredZlib(const std::string& raw) {
  // Stored blocks hold at most 65535 bytes each. Each is headed by a final-block flag byte, then
  // its length in two little-endian bytes and that length's ones' complement. Example: 70000 bytes
  // give a block of 65535 bytes with flag 0 and one of 4465 bytes with flag 1; the do-while writes
  // a single empty final block for empty input.
  std::string out = "\x78\x01";
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  PutBig32(out, Adler32(raw));
  return out;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  // done is checked before any sleep, so a condition that is already true returns at once;
  // otherwise it is checked every 20 ms until seconds pass. No message loop runs here, so the
  // windows must be served by another thread.
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<HWND> ShownWindows() {
  return TopWindows("", true);
}

HWND ShownWindow(const std::string& title) {
  const std::vector<HWND> found = TopWindows(title, true);
  return found.empty() ? nullptr : found.front();
}

HWND WaitForWindow(const std::string& title, double seconds) {
  HWND window = nullptr;
  // The wait also ends early once the action has returned. Then, or on timeout, the test fails
  // with the titles of this process's shown windows listed, and null is returned.
  if (!WaitUntil([&] { return (window = ShownWindow(title)) != nullptr || gActionReturned; },
                 seconds) ||
      !window) {
    std::string shown;
    for (HWND w : ShownWindows()) shown += " «" + TitleOf(w) + "»";
    ADD_FAILURE() << "no window «" << title << "» within " << seconds << " s; shown:" << shown;
  }
  return window;
}

HWND WaitForAnyWindow(const std::string& title, double seconds) {
  HWND window = nullptr;
  // Looks at windows of any process and reports no failure, leaving a null result for the caller
  // to judge.
  WaitUntil(
      [&] {
        const std::vector<HWND> found = TopWindows(title, false);
        window = found.empty() ? nullptr : found.front();
        return window != nullptr;
      },
      seconds);
  return window;
}

bool WaitForClosed(HWND window, double seconds) {
  // A window counts as closed once it is destroyed or merely hidden.
  return WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }, seconds);
}

HWND Control(HWND window, int id) {
  HWND control = window ? GetDlgItem(window, id) : nullptr;
  if (!control) ADD_FAILURE() << "no control " << id << " in «" << TitleOf(window) << "»";
  return control;
}

std::string Text(HWND window) {
  if (!window) return "";
  // Asks for the length first, then fetches into a buffer one longer for the terminator and keeps
  // as many characters as WM_GETTEXT reports copied. A timed-out Send returns 0, which gives an
  // empty string.
  const LRESULT length = Send(window, WM_GETTEXTLENGTH);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const LRESULT got = Send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(got));
  return Narrow(text);
}

void SetText(HWND control, const std::string& text) {
  if (!control) return;
  const std::wstring wide = Wide(text);
  Send(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

bool IsEnabled(HWND control) {
  return control && IsWindowEnabled(control);
}

std::pair<int, int> Selection(HWND edit) {
  DWORD from = 0, to = 0;
  // EM_GETSEL writes both ends through these pointers, which are valid for the window's thread
  // because it is in the same process.
  if (edit) Send(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  return {static_cast<int>(from), static_cast<int>(to)};
}

void Select(HWND edit, int from, int to) {
  if (edit) Send(edit, EM_SETSEL, static_cast<WPARAM>(from), to);
}

std::vector<std::string> ComboItems(HWND combo) {
  std::vector<std::string> items;
  if (!combo) return items;
  const LRESULT count = Send(combo, CB_GETCOUNT);
  // For each item, asks the length, then the text into a buffer one longer; a negative result from
  // CB_GETLBTEXT leaves an empty entry, so there is still one entry per item.
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = Send(combo, CB_GETLBTEXTLEN, i);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got = Send(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    text.resize(got < 0 ? 0 : static_cast<size_t>(got));
    items.push_back(Narrow(text));
  }
  return items;
}

std::string ComboText(HWND combo) {
  if (!combo) return "";
  const LRESULT chosen = Send(combo, CB_GETCURSEL);
  // No selection returns CB_ERR, which is negative and gives an empty string.
  if (chosen < 0) return "";
  const std::vector<std::string> items = ComboItems(combo);
  return static_cast<size_t>(chosen) < items.size() ? items[static_cast<size_t>(chosen)] : "";
}

void ChooseComboItem(HWND combo, int index) {
  if (!combo) return;
  Send(combo, CB_SETCURSEL, static_cast<WPARAM>(index));
  // CB_SETCURSEL tells no one; the parent hears the choice as from the mouse,
  // before this returns: a notification posted instead would reach it after
  // any message the caller sends next (sent messages go first).
  Send(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
       reinterpret_cast<LPARAM>(combo));
}

void DropDown(HWND combo) {
  if (!combo) return;
  // Shows the list and hides it again at once; both messages are sent, so both are done before
  // this returns.
  Send(combo, CB_SHOWDROPDOWN, TRUE);
  Send(combo, CB_SHOWDROPDOWN, FALSE);
}

std::vector<std::string> ListItems(HWND list, int column) {
  std::vector<std::string> items;
  if (!list) return items;
  const LRESULT count = Send(list, LVM_GETITEMCOUNT);
  for (LRESULT i = 0; i < count; ++i) {
    // The fixed buffer cuts each text at 1023 characters; column 0 is the item itself, and higher
    // columns are its subitems.
    wchar_t text[1024] = L"";
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 1024;
    Send(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    items.push_back(Narrow(text));
  }
  return items;
}

void DoubleClickItem(HWND list, int index) {
  if (!list) return;
  // The caption, where a user aims: in a report view the row's other
  // columns are no hit for the item (without full-row selection).
  RECT box{};
  // LVM_GETITEMRECT takes the part wanted in the rectangle's left field and returns the rectangle
  // in the same structure.
  box.left = LVIR_LABEL;
  if (!Send(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&box))) {
    ADD_FAILURE() << "no item " << index << " in the list";
    return;
  }
  // The centre of the caption in the list's client coordinates, which is where the mouse messages
  // are aimed.
  const LPARAM at = MAKELPARAM((box.left + box.right) / 2, (box.top + box.bottom) / 2);
  // The messages a double click brings, in their order.
  PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(list, WM_LBUTTONUP, 0, at);
  PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  PostMessageW(list, WM_LBUTTONUP, 0, at);
}

// Walks siblings with TVGN_NEXT from the root's first item, indenting two blanks per depth level
// as the GTK TreeLines does. Children are read only when all is set or the item has TVIS_EXPANDED,
// and texts are cut at 1023 characters.
std::vector<std::string> TreeLines(HWND tree, bool all) {
  std::vector<std::string> lines;
  if (!tree) return lines;
  const std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM item, int depth) {
    for (; item; item = reinterpret_cast<HTREEITEM>(
                     Send(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
      wchar_t text[1024] = L"";
      TVITEMW data{};
      data.mask = TVIF_TEXT | TVIF_STATE | TVIF_HANDLE;
      data.hItem = item;
      data.stateMask = TVIS_EXPANDED;
      data.pszText = text;
      data.cchTextMax = 1024;
      Send(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
      lines.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + Narrow(text));
      if (all || (data.state & TVIS_EXPANDED)) {
        walk(reinterpret_cast<HTREEITEM>(
                 Send(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))),
             depth + 1);
      }
    }
  };
  walk(reinterpret_cast<HTREEITEM>(Send(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)), 0);
  return lines;
}

std::string MessageText(HWND box) {
  if (!box) return "";
  // The message is the box's static control with text; the icon's has none.
  std::string text;
  // Scans the children in z-order; of those whose class is Static, compared ignoring case, the one
  // with the longest text is kept.
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t kind[32] = L"";
    GetClassNameW(child, kind, 32);
    if (lstrcmpiW(kind, L"Static") != 0) continue;
    const std::string t = Text(child);
    if (t.size() > text.size()) text = t;
  }
  return text;
}

void Click(HWND button) {
  // The button's BN_CLICKED notification is posted to its parent, so a handler that opens a modal
  // window does not block the caller. The button itself receives no mouse messages, and the
  // notification is sent whether the button is enabled or not.
  if (!button) return;
  PostMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

void PressKey(HWND window, UINT virtualKey) {
  // Keys go to the focused control when it is window itself or inside it, and otherwise to window.
  // The key-up lParam carries a repeat count of 1, the scan code from bit 16 up, and bits 30 and
  // 31 for the previous state and the transition, as a real release does.
  if (!window) return;
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  HWND target = window;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui) && gui.hwndFocus &&
      (gui.hwndFocus == window || IsChild(window, gui.hwndFocus))) {
    target = gui.hwndFocus;
  }
  const UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
  PostMessageW(target, WM_KEYDOWN, virtualKey, 1 | (scan << 16));
  PostMessageW(target, WM_KEYUP, virtualKey, 1 | (scan << 16) | (1u << 30) | (1u << 31));
}

void Close(HWND window) {
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
}

uint32_t TPicture::At(int x, int y) const {
  // Three bytes per pixel, rows top down with no padding; the result is 0xRRGGBB. x and y must lie
  // inside the picture.
  const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) * 3;
  return (uint32_t{Rgb[i]} << 16) | (uint32_t{Rgb[i + 1]} << 8) | Rgb[i + 2];
}

TPicture Capture(HWND window) {
  TPicture picture;
  if (!window) return picture;
  // Drawn, and the drawing on the display: Wine sends its window surfaces to
  // the X server a moment after the painting.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN |
                                             RDW_UPDATENOW);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  RECT box{};
  GetWindowRect(window, &box);
  picture.Width = box.right - box.left;
  picture.Height = box.bottom - box.top;
  // A window of no size gives an empty picture, which Screenshot reports as a failure.
  if (picture.Width <= 0 || picture.Height <= 0) return TPicture{};
  // What the screen shows there: under Wine, PrintWindow gives the
  // window's background alone, without its frame and controls.
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.Width;
  info.bmiHeader.biHeight = -picture.Height;  // rows top down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // A 32-bit DIB section gives direct access to the pixels in BGRA order. GdiFlush makes BitBlt's
  // result visible in them before they are read.
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, picture.Width, picture.Height, screen, box.left, box.top, SRCCOPY);
  GdiFlush();
  const auto* bgra = static_cast<const uint8_t*>(bits);
  const size_t pixels = static_cast<size_t>(picture.Width) * static_cast<size_t>(picture.Height);
  picture.Rgb.resize(pixels * 3);
  // Converts BGRA to packed RGB, dropping the fourth byte.
  for (size_t i = 0; i < pixels; ++i) {
    picture.Rgb[i * 3] = bgra[i * 4 + 2];
    picture.Rgb[i * 3 + 1] = bgra[i * 4 + 1];
    picture.Rgb[i * 3 + 2] = bgra[i * 4];
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return picture;
}

// Clips part to the picture, then reports whether any pixel differs from the top-left one; a
// single flat colour, or an area entirely outside the picture, has no ink. Example: part
// 10,10,20,20 on a 15 by 15 picture checks x and y from 10 to 14.
bool HasInk(const TPicture& picture, const RECT& part) {
  const int left = std::max<int>(part.left, 0), top = std::max<int>(part.top, 0);
  const int right = std::min<int>(part.right, picture.Width);
  const int bottom = std::min<int>(part.bottom, picture.Height);
  if (left >= right || top >= bottom) return false;
  const uint32_t first = picture.At(left, top);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (picture.At(x, y) != first) return true;
    }
  }
  return false;
}

// Gives the control's rectangle relative to the window's outer top-left corner, the origin
// Capture's pictures use, so the result can be passed to HasInk.
RECT PlaceIn(HWND window, HWND control) {
  RECT outer{}, inner{};
  GetWindowRect(window, &outer);
  GetWindowRect(control, &inner);
  return RECT{inner.left - outer.left, inner.top - outer.top, inner.right - outer.left,
              inner.bottom - outer.top};
}

// Writes the signature, then IHDR, one IDAT and IEND. Each row starts with filter byte 0 and the
// data is stored uncompressed. Example: a 100 by 50 picture gives 50 rows of 301 bytes, 15050 raw
// bytes, which fit in one stored block.
std::string PngBytes(const TPicture& picture) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  PutBig32(header, static_cast<uint32_t>(picture.Width));
  PutBig32(header, static_cast<uint32_t>(picture.Height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, no interlace
  Chunk(png, "IHDR", header);
  const size_t row = static_cast<size_t>(picture.Width) * 3;
  std::string raw;
  raw.reserve((row + 1) * static_cast<size_t>(picture.Height));
  for (int y = 0; y < picture.Height; ++y) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(picture.Rgb.data()) + row * static_cast<size_t>(y),
               row);
  }
  Chunk(png, "IDAT", StoredZlib(raw));
  Chunk(png, "IEND", "");
  return png;
}

TPicture Screenshot(HWND window, const std::string& name) {
  // An empty capture fails the test and writes nothing; the picture is returned for checks such as
  // HasInk.
  const TPicture picture = Capture(window);
  EXPECT_GT(picture.Width, 0) << name;
  if (picture.Width == 0) return picture;
  const std::string path = ScreenshotPath(name);
  std::ofstream out(std::filesystem::path(Wide(path)), std::ios::binary);
  out << PngBytes(picture);
  EXPECT_TRUE(out.good()) << path;
  return picture;
}

void AsUser(const std::function<void()>& user, const std::function<void()>& action) {
  // The driver thread runs user, then every 200 ms closes each shown window of this process until
  // the action returns, so a window left open cannot keep a modal action from returning. The flag
  // set after action ends both that loop and any WaitForWindow inside user. The flag is global, so
  // AsUser calls must not overlap.
  gActionReturned = false;
  std::thread driver([&] {
    user();
    while (!gActionReturned) {
      for (HWND w : ShownWindows()) Close(w);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  action();
  gActionReturned = true;
  driver.join();
  gActionReturned = false;
}

}  // namespace zorvane::testing
