/*
 * Drives GTK widgets from inside a test through the default main context. Widgets are found by a
 * depth-first search of the window's tree by widget name, and values are read or set through GTK's
 * own calls. Pump and PumpUntil run pending main-loop work so that clicks, key events and redraws
 * take effect before a check. Most readers and setters return empty results or do nothing for a
 * null widget, so a failed Widget lookup, which has already reported itself, leads to plain
 * mismatches instead of crashes. Screenshot and PressKey both use the window's GdkWindow, so the
 * window must be realized first.
 */
#include "tests/support/gtk_driving.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

namespace zorvane::testing {

namespace {

// The search stops at the first match in pre-order: once found is set, every further call returns
// at once and the rest of the tree is skipped. gtk_container_forall also visits a container's
// internal children, which gtk_container_foreach would not.
void Collect(GtkWidget* w, const std::string& name, GtkWidget*& found) {
  if (found) return;
  if (name == gtk_widget_get_name(w)) {
    found = w;
    return;
  }
  if (GTK_IS_CONTAINER(w)) {
    // The callback is a captureless lambda passed as a C function pointer, so the name and the
    // result slot travel through this struct as gpointer data.
    struct Search {
      const std::string* Name;
      GtkWidget** Found;
    } search{&name, &found};
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget* child, gpointer data) {
          auto* s = static_cast<Search*>(data);
          Collect(child, *s->Name, *s->Found);
        },
        &search);
  }
}

// Appends one line per child of parent (the top level when parent is null), indented two blanks
// per depth level. For example, a root "A" with an expanded child "B" gives "A" and "  B". Only
// column 0 is read, and it must hold strings; a row's children are listed only when all is set or
// the view shows the row expanded.
void AddRows(GtkTreeModel* model, GtkTreeView* view, GtkTreeIter* parent, int depth, bool all,
             std::vector<std::string>& lines) {
  GtkTreeIter it;
  if (!gtk_tree_model_iter_children(model, &it, parent)) return;
  do {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &it, 0, &text, -1);
    lines.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + (text ? text : ""));
    g_free(text);
    // The expanded state belongs to the view, not the model, so each row's iterator is turned into
    // a path before the view is asked.
    GtkTreePath* path = gtk_tree_model_get_path(model, &it);
    const bool open = gtk_tree_view_row_expanded(view, path);
    gtk_tree_path_free(path);
    if (all || open) AddRows(model, view, &it, depth + 1, all, lines);
  } while (gtk_tree_model_iter_next(model, &it));
}

}  // namespace

GtkWidget* FindWidget(void* window, const std::string& name) {
  GtkWidget* found = nullptr;
  Collect(GTK_WIDGET(window), name, found);
  return found;
}

GtkWidget* Widget(void* window, const std::string& name) {
  GtkWidget* w = FindWidget(window, name);
  // EXPECT rather than ASSERT lets the test go on, and the null result makes the readers below
  // give empty results.
  EXPECT_NE(w, nullptr) << "no widget " << name;
  return w;
}

// Runs every ready source of the default context until none is left, then sleeps 10 ms, and
// repeats until ms have passed. So Pump(0) runs nothing, and a call can overshoot by one sleep
// plus the time the last handlers take.
void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
}

// done is checked before any waiting, so a condition that is already true returns at once without
// pumping; otherwise it is checked after every 20 ms of pumping. Example: seconds 0.5 gives a 500
// ms deadline, and false once it passes with done still false.
bool PumpUntil(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Pump(20);
  }
  return true;
}

void Screenshot(void* window, const std::string& name) {
  // The 300 ms of pumping lets pending size allocation and drawing finish before the pixels are
  // read.
  Pump(300);  // drawn
  GtkWidget* w = GTK_WIDGET(window);
  GdkWindow* gw = gtk_widget_get_window(w);
  ASSERT_NE(gw, nullptr);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, gtk_widget_get_allocated_width(w),
                                               gtk_widget_get_allocated_height(w));
  ASSERT_NE(shot, nullptr);
  const std::string dir = ZORVANE_SCREENSHOT_DIR;
  // The folder may already exist, so mkdir's result is ignored; a save that still fails shows in
  // the expectation below with the file's path.
  mkdir(dir.c_str(), 0777);
  GError* error = nullptr;
  const std::string file = dir + "/" + name + ".png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", &error, nullptr)) << file;
  if (error) g_error_free(error);
  g_object_unref(shot);
}

bool EntryShowsText(GtkWidget* entry) {
  return entry && gtk_entry_get_visibility(GTK_ENTRY(entry));
}

std::string EntryText(GtkWidget* entry) {
  return entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
}

void SetEntryText(GtkWidget* entry, const std::string& text) {
  if (entry) gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
}

std::string LabelText(GtkWidget* label) {
  return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

std::string ComboText(GtkWidget* combo) {
  if (!combo) return "";
  gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::vector<std::string> ComboItems(GtkWidget* combo) {
  return combo ? ListColumn(combo, 0) : std::vector<std::string>{};
}

std::vector<std::string> ListColumn(GtkWidget* view, int column) {
  std::vector<std::string> out;
  if (!view) return out;
  // An icon view's model is read directly; any other widget is cast to a combo box.
  GtkTreeModel* model = GTK_IS_ICON_VIEW(view) ? gtk_icon_view_get_model(GTK_ICON_VIEW(view))
                                               : gtk_combo_box_get_model(GTK_COMBO_BOX(view));
  GtkTreeIter it;
  if (!model || !gtk_tree_model_get_iter_first(model, &it)) return out;
  do {
    gchar* text = nullptr;
    // A null cell becomes an empty string, keeping exactly one entry per row.
    gtk_tree_model_get(model, &it, column, &text, -1);
    out.push_back(text ? text : "");
    g_free(text);
  } while (gtk_tree_model_iter_next(model, &it));
  return out;
}

std::vector<std::string> TreeLines(GtkWidget* tree, bool all) {
  std::vector<std::string> lines;
  if (!tree) return lines;
  GtkTreeView* view = GTK_TREE_VIEW(tree);
  AddRows(gtk_tree_view_get_model(view), view, nullptr, 0, all, lines);
  return lines;
}

std::string MessageText(void* dialog) {
  gchar* text = nullptr;
  // Reads the dialog's "text" property as a newly allocated copy, which is freed after conversion.
  g_object_get(G_OBJECT(dialog), "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

void Click(GtkWidget* button) {
  if (button) gtk_button_clicked(GTK_BUTTON(button));
}

void PressKey(void* window, guint keyval) {
  GtkWidget* w = GTK_WIDGET(window);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The event holds its own reference on the GdkWindow, which is released along with the event by
  // gdk_event_free.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w));
  // A key event needs a keyboard device, taken from the display's default seat; gtk_widget_event
  // delivers it synchronously instead of through the event queue.
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  gtk_widget_event(w, event);
  gdk_event_free(event);
}

void CloseBox(void* window) {
  // Asks for a close as the window manager would, so delete-event handlers run and can refuse it.
  gtk_window_close(GTK_WINDOW(window));
}

}  // namespace zorvane::testing
