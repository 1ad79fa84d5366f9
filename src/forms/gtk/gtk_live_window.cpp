// The live window of a clip, drawn with GTK 3. It is made on the calling
// thread and left to that thread's loop (the GLib default main context):
// the decoding thread wakes it through an idle source when a picture is
// there, a timer keeps the status line's clock going.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/error.h"
#include "forms/forms.h"
#include "forms/gtk/gtk_api.h"
#include "forms/live_form.h"
#include "forms/messages.h"
#include "log/log_writer.h"
#include "platform/threads.h"

namespace zorvane {

namespace {

constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 360;
constexpr guint kTickMs = 250;

template <typename Work>
void Guarded(Work work) noexcept {
  GuardedCallback("live window", work);
}

// The window and everything its callbacks reach; deleted on its own thread.
class TLiveView {
 public:
  TLiveView(const std::string& title, const std::string& fileName, std::shared_ptr<TLiveFeed> feed)
      : FFeed(std::move(feed)), FFileName(fileName) {
    const TGtk& G = BoundGtk();
    FWindow = G.gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = As<GtkWindow>(FWindow);
    G.gtk_window_set_title(window, title.c_str());
    G.gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    GtkWidget* box = G.gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    FArea = G.gtk_drawing_area_new();
    G.gtk_widget_set_name(FArea, "Picture");
    G.gtk_widget_set_size_request(FArea, kPictureWidth / 4, kPictureHeight / 4);
    G.gtk_widget_set_hexpand(FArea, TRUE);
    G.gtk_widget_set_vexpand(FArea, TRUE);
    G.gtk_box_pack_start(As<GtkBox>(box), FArea, TRUE, TRUE, 0);
    GtkWidget* line = G.gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    G.gtk_widget_set_margin_start(line, 8);
    G.gtk_widget_set_margin_end(line, 8);
    G.gtk_widget_set_margin_top(line, 4);
    G.gtk_widget_set_margin_bottom(line, 4);
    FMark = G.gtk_label_new("");
    G.gtk_widget_set_name(FMark, "Mark");
    FText = G.gtk_label_new("");
    G.gtk_widget_set_name(FText, "Status");
    G.gtk_label_set_xalign(As<GtkLabel>(FText), 0.0f);
    G.gtk_label_set_ellipsize(As<GtkLabel>(FText), PANGO_ELLIPSIZE_END);
    G.gtk_box_pack_start(As<GtkBox>(line), FMark, FALSE, FALSE, 0);
    G.gtk_box_pack_start(As<GtkBox>(line), FText, TRUE, TRUE, 0);
    G.gtk_box_pack_start(As<GtkBox>(box), line, FALSE, FALSE, 0);
    G.gtk_container_add(As<GtkContainer>(FWindow), box);
    G.gtk_window_set_default_size(window, kPictureWidth, kPictureHeight + 30);
    Connect(FArea, "draw", &TLiveView::OnDraw, this);
    Connect(FArea, "size-allocate", &TLiveView::OnAllocate, this);
    Connect(FWindow, "delete-event", &TLiveView::OnDelete, this);
    Connect(FWindow, "destroy", &TLiveView::OnDestroyed, this);
    FFeed->SetBox(kPictureWidth, kPictureHeight);
    UpdateLine();
    G.gtk_widget_show_all(FWindow);
    FTick = G.g_timeout_add(kTickMs, &TLiveView::OnTick, this);
    // From now on the decoding thread wakes the window: one idle source at a
    // time, its id kept for a close that comes before it runs.
    FFeed->SetWake([this] {
      FPictureSource = BoundGtk().g_idle_add_full(G_PRIORITY_DEFAULT, &TLiveView::OnPicture, this,
                                                  nullptr);
      return FPictureSource != 0;
    });
    FThread = std::this_thread::get_id();
  }
  ~TLiveView() { Close(); }
  TLiveView(const TLiveView&) = delete;
  TLiveView& operator=(const TLiveView&) = delete;

  bool Open() const { return FWindow != nullptr; }
  std::thread::id Thread() const { return FThread; }

  void Close() {
    if (!FWindow) return;
    GtkWidget* window = FWindow;
    Forget();
    const TGtk& G = BoundGtk();
    G.gtk_widget_destroy(window);
    if (GdkDisplay* display = G.gdk_display_get_default()) G.gdk_display_flush(display);
  }
  // Let go on another thread than the window's: no wake from now on, and
  // the window's own loop closes it and deletes the view (which may come
  // after the add-in is let go: the library stays).
  static void CloseLater(std::unique_ptr<TLiveView> view) {
    view->FFeed->SetWake({});
    PinThisLibrary();
    BoundGtk().g_idle_add(
        +[](gpointer self) -> gboolean {
          Guarded([&] { delete static_cast<TLiveView*>(self); });
          return G_SOURCE_REMOVE;
        },
        view.release());
  }

 private:
  // The window is going (closed here, or destroyed by someone else): no
  // wake, no timer, nothing of it touched any more.
  void Forget() {
    if (!FWindow) return;
    const TGtk& G = BoundGtk();
    // One wake given and not yet run is taken back.
    if (FFeed->SetWake({})) G.g_source_remove(FPictureSource);
    G.g_source_remove(FTick);
    FWindow = FArea = FMark = FText = nullptr;
    FPicture.reset();
  }
  static void OnDestroyed(GtkWidget*, gpointer self) {
    Guarded([&] { static_cast<TLiveView*>(self)->Forget(); });
  }
  static gboolean OnDraw(GtkWidget* area, cairo_t* cr, gpointer self) {
    Guarded([&] { static_cast<TLiveView*>(self)->Draw(area, cr); });
    return TRUE;
  }
  void Draw(GtkWidget* area, cairo_t* cr) {
    const TGtk& G = BoundGtk();
    G.cairo_set_source_rgb(cr, 0, 0, 0);
    G.cairo_paint(cr);
    if (!FPicture || FPicture->Width <= 0 || FPicture->Height <= 0) return;
    const int width = G.gtk_widget_get_allocated_width(area);
    const int height = G.gtk_widget_get_allocated_height(area);
    // The picture fills the area, its proportions kept: a picture smaller
    // than the area (or made for its size before it changed) is scaled.
    int shownWidth = 0, shownHeight = 0;
    FitInto(FPicture->Width, FPicture->Height, width, height, shownWidth, shownHeight);
    if (shownWidth <= 0 || shownHeight <= 0) return;
    // Cairo reads the bytes only: the picture stays as it is.
    cairo_surface_t* surface = G.cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(FPicture->Bgrx.data()), CAIRO_FORMAT_RGB24, FPicture->Width,
        FPicture->Height, FPicture->Width * 4);
    G.cairo_save(cr);
    G.cairo_translate(cr, (width - shownWidth) / 2, (height - shownHeight) / 2);
    G.cairo_scale(cr, static_cast<double>(shownWidth) / FPicture->Width,
                  static_cast<double>(shownHeight) / FPicture->Height);
    G.cairo_set_source_surface(cr, surface, 0, 0);
    G.cairo_paint(cr);
    G.cairo_restore(cr);
    G.cairo_surface_destroy(surface);
  }
  static void OnAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    Guarded([&] { static_cast<TLiveView*>(self)->FFeed->SetBox(allocation->width, allocation->height); });
  }
  static gboolean OnPicture(gpointer self) {
    Guarded([&] {
      TLiveView& view = *static_cast<TLiveView*>(self);
      view.FPicture = view.FFeed->Take();
      if (view.FArea) BoundGtk().gtk_widget_queue_draw(view.FArea);
    });
    return G_SOURCE_REMOVE;
  }
  static gboolean OnTick(gpointer self) {
    Guarded([&] { static_cast<TLiveView*>(self)->UpdateLine(); });
    return G_SOURCE_CONTINUE;
  }
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    // Closed by the user: the picture goes, the clip records on.
    Guarded([&] {
      TryWriteLog("Video: the live window was closed; the clip records on", TLogLevel::llInfo);
      static_cast<TLiveView*>(self)->Close();
    });
    return TRUE;
  }
  void UpdateLine() {
    const TGtk& G = BoundGtk();
    const TLiveLine line = LiveLine(FFeed->Status(), std::chrono::steady_clock::now(), FFileName,
                                    static_cast<bool>(FPicture));
    if (line.Mark != FShownMark || line.Recording != FShownRecording) {
      gchar* escaped = G.g_markup_escape_text(line.Mark.c_str(), -1);
      const std::string markup = std::string(line.Recording ? "<span foreground=\"#d01010\" weight=\"bold\">"
                                                            : "<span weight=\"bold\">") +
                                 escaped + "</span>";
      G.g_free(escaped);
      G.gtk_label_set_markup(As<GtkLabel>(FMark), markup.c_str());
      FShownMark = line.Mark;
      FShownRecording = line.Recording;
    }
    if (line.Text != FShownText) {
      G.gtk_label_set_text(As<GtkLabel>(FText), line.Text.c_str());
      G.gtk_widget_set_tooltip_text(FText, line.Text.c_str());
      FShownText = line.Text;
    }
  }

  std::shared_ptr<TLiveFeed> FFeed;
  std::string FFileName;
  GtkWidget* FWindow = nullptr;
  GtkWidget* FArea = nullptr;
  GtkWidget* FMark = nullptr;
  GtkWidget* FText = nullptr;
  std::shared_ptr<const TLivePicture> FPicture;
  std::atomic<guint> FPictureSource{0};
  guint FTick = 0;
  std::string FShownMark;
  std::string FShownText;
  bool FShownRecording = false;
  std::thread::id FThread;
};

class TGtkLiveWindow final : public TLiveWindow {
 public:
  explicit TGtkLiveWindow(std::unique_ptr<TLiveView> view) : FView(std::move(view)) {}
  ~TGtkLiveWindow() override {
    if (FView->Thread() != std::this_thread::get_id()) TLiveView::CloseLater(std::move(FView));
  }
  bool Open() const override { return FView->Open(); }

 private:
  std::unique_ptr<TLiveView> FView;
};

}  // namespace

std::unique_ptr<TLiveWindow> OpenLiveWindow(const std::string& title, const std::string& fileName,
                                            std::shared_ptr<TLiveFeed> feed) {
  // The window stays after the call: only the thread whose loop runs GTK
  // (it holds GTK's main context now, inside the platform's loop) or the
  // one that initialised GTK here may make it, or its callbacks would run
  // on another thread.
  const TGtk& G = Gtk(title);
  if (!G.g_main_context_is_owner(G.g_main_context_default()) && !GtkInitialisedHere())
    throw Error(msg::WindowCannotBeShown(title, msg::kNotGtkThread));
  const TGtkCall call(title);
  return std::make_unique<TGtkLiveWindow>(std::make_unique<TLiveView>(title, fileName, std::move(feed)));
}

}  // namespace zorvane
