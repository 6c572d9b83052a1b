/*
 * Answers questions about windows, monitors and the pointer from live GTK and GDK state. Each
 * request becomes a heap job run once in the default main context, since GTK must be used from its
 * main thread; the callback receives the reply there. Window queries look the window up by label
 * and then dispatch on the query name, while the point lookup searches the monitors. GDK reports
 * logical units, so sizes and positions are multiplied by an integer scale factor before they are
 * returned.
 */
#include "host/plugins/gtk_window_queries.hpp"

#include <gtk/gtk.h>

namespace brinewell::host::plugins {

namespace {

struct Job {
  std::string label;
  std::string query;
  std::function<void(Reply)> done;
};

// Compares the label with the widget names of all toplevel windows; if several share a name, the
// last in the list wins. Only the list is freed, and the result carries no reference of its own,
// so it is meant for immediate use.
GtkWindow* find_window(const std::string& label) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (label == gtk_widget_get_name(GTK_WIDGET(w->data))) found = GTK_WINDOW(w->data);
  g_list_free(all);
  return found;
}

// Describes a monitor in scaled pixels, or gives JSON null when there is none. A 1920 by 1080
// geometry at scale 2 is reported as 3840 by 2160; the work area is scaled the same way.
Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle g, work;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &work);
  const int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? Json(model) : Json(nullptr)},
          {"size", {{"width", g.width * scale}, {"height", g.height * scale}}},
          {"position", {{"x", g.x * scale}, {"y", g.y * scale}}},
          {"workArea",
           {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
            {"size", {{"width", work.width * scale}, {"height", work.height * scale}}}}},
          {"scaleFactor", scale}};
}

Reply answer(GtkWindow* w, const std::string& q) {
  GtkWidget* widget = GTK_WIDGET(w);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // A window that is not yet realized has no GDK window. Its state then reads as zero, so it is
  // neither minimized nor fullscreen, and the branches below test the pointer before using it.
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  const int scale = gtk_widget_get_scale_factor(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  // GTK returns null for a window without a title, which becomes an empty string.
  if (q == "title") return Json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
  if (q == "is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(widget)));
  if (q == "is_focused") return Json(static_cast<bool>(gtk_window_is_active(w)));
  if (q == "is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(w)));
  if (q == "is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (q == "is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (q == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(w)));
  if (q == "is_resizable" || q == "is_maximizable") return Json(static_cast<bool>(gtk_window_get_resizable(w)));
  if (q == "is_closable") return Json(static_cast<bool>(gtk_window_get_deletable(w)));
  if (q == "is_minimizable") return Json(true);
  if (q == "is_enabled") return Json(static_cast<bool>(gtk_widget_get_sensitive(widget)));
  if (q == "scale_factor") return Json(scale);
  if (q == "theme") return Json(nullptr);
  // The inner size comes from GTK itself, the outer size from the GDK frame extents. Without a GDK
  // window the outer size stays 0 by 0.
  if (q == "inner_size" || q == "outer_size") {
    int width = 0, height = 0;
    if (q == "inner_size")
      gtk_window_get_size(w, &width, &height);
    else if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width, height = frame.height;
    }
    return Json{{"width", width * scale}, {"height", height * scale}};
  }
  // Both positions need the GDK window and stay at 0, 0 without it.
  if (q == "inner_position" || q == "outer_position") {
    int x = 0, y = 0;
    if (gdk && q == "inner_position")
      gdk_window_get_origin(gdk, &x, &y);
    else if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x, y = frame.y;
    }
    return Json{{"x", x * scale}, {"y", y * scale}};
  }
  // A window without a GDK window is on no monitor yet, so the primary one stands in.
  if (q == "current_monitor")
    return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk)
                            : gdk_display_get_primary_monitor(display));
  if (q == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (q == "available_monitors") {
    Json all = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return all;
  }
  if (q == "cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return Json{{"x", x * scale}, {"y", y * scale}};
  }
  // Unlike the other queries, this one changes the window. A maximized window is always restored,
  // but only a resizable one is maximized; otherwise nothing happens and the reply is still null.
  if (q == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else if (gtk_window_get_resizable(w))
      gtk_window_maximize(w);
    return Json(nullptr);
  }
  return fail("the window query " + q + " is not supported");
}

gboolean run_query(gpointer data) {
  // Takes ownership of the job, which is freed on return, after the callback has been called.
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  GtkWindow* w = find_window(job->label);
  job->done(w ? answer(w, job->query) : Reply(fail("window not found: " + job->label)));
  return G_SOURCE_REMOVE;
}

struct PointJob {
  double x, y;
  std::function<void(Reply)> done;
};

// Finds the first monitor that contains the point, given in scaled pixels. A point outside every
// monitor, or a missing display, yields JSON null rather than an error.
gboolean run_point(gpointer data) {
  std::unique_ptr<PointJob> job(static_cast<PointJob*>(data));
  GdkDisplay* display = gdk_display_get_default();
  Json found = nullptr;
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const double scale = gdk_monitor_get_scale_factor(m);
    // The right and bottom edges are excluded so that adjoining monitors do not both claim a
    // point: with two 1920 wide monitors side by side at scale 1, x = 1920 belongs to the right
    // one.
    if (job->x >= g.x * scale && job->x < (g.x + g.width) * scale && job->y >= g.y * scale &&
        job->y < (g.y + g.height) * scale) {
      found = monitor_json(m);
      break;
    }
  }
  job->done(std::move(found));
  return G_SOURCE_REMOVE;
}

class GtkWindowQueries final : public WindowQueries {
 public:
  void monitor_from_point(double x, double y, std::function<void(Reply)> done) override {
    g_main_context_invoke(nullptr, run_point, new PointJob{x, y, std::move(done)});
  }
  void query(const std::string& label, const std::string& query, std::function<void(Reply)> done) override {
    // Label and query are copied into the job because the call may return before the query runs.
    g_main_context_invoke(nullptr, run_query, new Job{label, query, std::move(done)});
  }
};

}  // namespace

std::shared_ptr<WindowQueries> gtk_window_queries() { return std::make_shared<GtkWindowQueries>(); }

}  // namespace brinewell::host::plugins
