// The live window of a clip, drawn with Win32. It is made on the calling
// thread and left to that thread's message queue: the decoding thread posts
// a message when a picture is there, a timer keeps the status line's clock
// going. The picture and the status line are painted here, with no child
// controls.
#include <atomic>
#include <memory>
#include <string>

#include "forms/forms.h"
#include "forms/live_form.h"
#include "forms/messages.h"
#include "forms/win32/win32_window.h"
#include "log/log_writer.h"
#include "platform/threads.h"
#include "platform/windows/windows_text.h"

namespace zorvane {

namespace win32 {
namespace {

constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 360;
constexpr int kLineHeight = 28;  // design pixels
constexpr UINT kPictureMessage = WM_APP + 1;
// Closes the window and deletes its view (let go on another thread).
constexpr UINT kCloseMessage = WM_APP + 2;
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kTickMs = 250;

class TLiveView final : public TWindow {
 public:
  TLiveView(const TWin32Call& call, const std::string& title, const std::string& fileName,
            std::shared_ptr<TLiveFeed> feed)
      : TWindow(call, title, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, kPictureWidth * 120 / 96,
                kPictureHeight * 120 / 96 + kLineHeight, nullptr, false),
        FFeed(std::move(feed)),
        FFileName(fileName),
        FThread(GetCurrentThreadId()) {
    FLineFont = CreateFontW(-Scaled(15), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                            DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    FMarkFont = CreateFontW(-Scaled(15), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                            DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    RECT client{};
    GetClientRect(Handle(), &client);
    Resized(client.right, client.bottom);
    FLine = LiveLine(FFeed->Status(), std::chrono::steady_clock::now(), FFileName, false);
    SetTimer(Handle(), kTickTimer, kTickMs, nullptr);
    ShowWindow(Handle(), SW_SHOWNORMAL);
    UpdateWindow(Handle());
    HWND window = Handle();
    FFeed->SetWake([window] { return PostMessageW(window, kPictureMessage, 0, 0) != FALSE; });
  }
  ~TLiveView() override {
    FFeed->SetWake({});
    if (Handle()) KillTimer(Handle(), kTickTimer);
    Destroy();
    if (FLineFont) DeleteObject(FLineFont);
    if (FMarkFont) DeleteObject(FMarkFont);
  }

  bool Open() const { return Handle() != nullptr; }
  DWORD Thread() const { return FThread; }

  // Let go on another thread than the window's: no wake from now on, and
  // the window's own queue closes it and deletes the view (which may come
  // after the add-in is let go: the DLL stays).
  static void CloseLater(std::unique_ptr<TLiveView> view) {
    view->FFeed->SetWake({});
    if (!view->Handle()) return;  // gone already: nothing of it runs
    PinThisLibrary();
    if (PostMessageW(view->Handle(), kCloseMessage, 0, 0)) view.release();
  }

 protected:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case kPictureMessage:
        FPicture = FFeed->Take();
        InvalidateRect(Handle(), &FPictureArea, FALSE);
        return 0;
      case kCloseMessage:
        delete this;  // its window with it; nothing of it is touched after
        return 0;
      case WM_DESTROY:
        // Destroyed by someone else: no wake, no timer.
        FFeed->SetWake({});
        KillTimer(Handle(), kTickTimer);
        break;
      case WM_TIMER:
        if (wParam == kTickTimer) Tick();
        return 0;
      case WM_SIZE:
        Resized(LOWORD(lParam), HIWORD(lParam));
        InvalidateRect(Handle(), nullptr, FALSE);
        return 0;
      case WM_ERASEBKGND:
        return 1;  // all painted in WM_PAINT
      case WM_PAINT:
        Paint();
        return 0;
      case WM_CLOSE:
        // Closed by the user: the picture goes, the clip records on.
        TryWriteLog("Video: the live window was closed; the clip records on", TLogLevel::llInfo);
        FFeed->SetWake({});
        KillTimer(Handle(), kTickTimer);
        FPicture.reset();
        Destroy();
        return 0;
    }
    return TWindow::OnMessage(message, wParam, lParam);
  }

 private:
  void Resized(int width, int height) {
    const int line = Scaled(kLineHeight);
    FPictureArea = RECT{0, 0, width, height > line ? height - line : 0};
    FLineArea = RECT{0, FPictureArea.bottom, width, height};
    FFeed->SetBox(FPictureArea.right, FPictureArea.bottom);
  }
  void Tick() {
    const TLiveLine line =
        LiveLine(FFeed->Status(), std::chrono::steady_clock::now(), FFileName, FPicture != nullptr);
    if (line.Mark != FLine.Mark || line.Text != FLine.Text || line.Recording != FLine.Recording) {
      FLine = line;
      InvalidateRect(Handle(), &FLineArea, FALSE);
    }
  }
  void Paint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Handle(), &paint);
    if (!dc) return;
    // The picture, centred on black.
    RECT shown{};
    int shownWidth = 0, shownHeight = 0;
    if (FPicture)
      FitInto(FPicture->Width, FPicture->Height, FPictureArea.right, FPictureArea.bottom, shownWidth,
              shownHeight);
    if (FPicture && shownWidth > 0 && shownHeight > 0) {
      // The picture fills the area, its proportions kept: a picture smaller
      // than the area (or made for its size before it changed) is scaled.
      const int x = (FPictureArea.right - shownWidth) / 2;
      const int y = (FPictureArea.bottom - shownHeight) / 2;
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof info.bmiHeader;
      info.bmiHeader.biWidth = FPicture->Width;
      info.bmiHeader.biHeight = -FPicture->Height;  // rows top-down
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      if (shownWidth == FPicture->Width && shownHeight == FPicture->Height) {
        SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(FPicture->Width),
                          static_cast<DWORD>(FPicture->Height), 0, 0, 0,
                          static_cast<UINT>(FPicture->Height), FPicture->Bgrx.data(), &info,
                          DIB_RGB_COLORS);
      } else {
        SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchDIBits(dc, x, y, shownWidth, shownHeight, 0, 0, FPicture->Width, FPicture->Height,
                      FPicture->Bgrx.data(), &info, DIB_RGB_COLORS, SRCCOPY);
      }
      shown = RECT{x, y, x + shownWidth, y + shownHeight};
    }
    const int saved = SaveDC(dc);
    if (shown.right > shown.left) ExcludeClipRect(dc, shown.left, shown.top, shown.right, shown.bottom);
    FillRect(dc, &FPictureArea, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RestoreDC(dc, saved);
    // The status line: the mark (red while recording), then the text.
    FillRect(dc, &FLineArea, GetSysColorBrush(COLOR_BTNFACE));
    SetBkMode(dc, TRANSPARENT);
    RECT text = FLineArea;
    text.left += Scaled(8);
    text.right -= Scaled(8);
    HGDIOBJ oldFont = SelectObject(dc, FMarkFont);
    const COLORREF markColour = FLine.Recording ? RGB(0xd0, 0x10, 0x10) : GetSysColor(COLOR_BTNTEXT);
    // The mark's sign (a dot while recording, a square after) is drawn, not
    // written: not every font of a Windows machine has those characters.
    std::string words = FLine.Mark;
    if (const size_t blank = words.find(' '); blank != std::string::npos && blank <= 4)
      words = words.substr(blank + 1);
    const int sign = Scaled(10);
    const int middle = (FLineArea.top + FLineArea.bottom) / 2;
    HBRUSH brush = CreateSolidBrush(markColour);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    if (FLine.Recording) {
      Ellipse(dc, text.left, middle - sign / 2, text.left + sign + 1, middle + sign / 2 + 1);
    } else {
      Rectangle(dc, text.left, middle - sign / 2, text.left + sign + 1, middle + sign / 2 + 1);
    }
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    text.left += sign + Scaled(6);
    SetTextColor(dc, markColour);
    const std::wstring mark = Wide(words);
    RECT measured = text;
    DrawTextW(dc, mark.c_str(), static_cast<int>(mark.size()), &measured,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_CALCRECT);
    DrawTextW(dc, mark.c_str(), static_cast<int>(mark.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    text.left += (measured.right - measured.left) + Scaled(12);
    SelectObject(dc, FLineFont);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const std::wstring rest = ShownWide(FLine.Text);
    DrawTextW(dc, rest.c_str(), static_cast<int>(rest.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, oldFont);
    EndPaint(Handle(), &paint);
  }

  std::shared_ptr<TLiveFeed> FFeed;
  std::string FFileName;
  DWORD FThread;
  HFONT FLineFont = nullptr;
  HFONT FMarkFont = nullptr;
  RECT FPictureArea{};
  RECT FLineArea{};
  TLiveLine FLine;
  std::shared_ptr<const TLivePicture> FPicture;
};

}  // namespace
}  // namespace win32

namespace win32 {
namespace {

class TWin32LiveWindow final : public TLiveWindow {
 public:
  explicit TWin32LiveWindow(std::unique_ptr<TLiveView> view) : FView(std::move(view)) {}
  ~TWin32LiveWindow() override {
    if (FView->Thread() != GetCurrentThreadId()) TLiveView::CloseLater(std::move(FView));
  }
  bool Open() const override { return FView->Open(); }

 private:
  std::unique_ptr<TLiveView> FView;
};

}  // namespace
}  // namespace win32

std::unique_ptr<TLiveWindow> OpenLiveWindow(const std::string& title, const std::string& fileName,
                                            std::shared_ptr<TLiveFeed> feed) {
  const win32::TWin32Call call(title);
  // The view keeps no use of the call once made: it adds no control later.
  return std::make_unique<win32::TWin32LiveWindow>(
      std::make_unique<win32::TLiveView>(call, title, fileName, std::move(feed)));
}

}  // namespace zorvane
