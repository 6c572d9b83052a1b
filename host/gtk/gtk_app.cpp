/*
 * Runs the application's windows as GTK toplevels, each holding one WebKit view, and carries calls
 * and events between their pages and the host. A page's call arrives through the script message
 * handler, is checked in handle_page_call and goes on to road_, whose answer is posted back as the
 * message's reply. Events go the other way: queue_event gathers scripts, and one posted flush
 * evaluates them page by page. windows_ belongs to the main thread, while labels_, under its own
 * mutex, mirrors its labels for other threads, so both must change together when a window comes or
 * goes.
 */
#include "host/gtk/gtk_app.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "host/core/bridge_script.hpp"
#include "host/gtk/page_background.hpp"
#include "host/plugins/app_paths.hpp"

namespace brinewell::host::desktop {

namespace {

// What a signal handler or timer needs to find its window again. It carries the label rather than
// a Win pointer, because the window may be gone by the time it runs. Each connection gets its own
// instance, deleted by that connection's destroy callback, so an instance must not be shared.
struct ViewData {
  GtkApp* app;
  std::string label;
};

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* d = static_cast<ViewData*>(data);
  d->app->window_destroyed(d->label);
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* d = static_cast<ViewData*>(data);
  // The view is passed as null because handle_page_call finds it through the label. TRUE tells
  // WebKit that the reply is dealt with here, possibly after this handler has returned.
  d->app->handle_page_call(d->label, nullptr, value, reply);
  return TRUE;
}

// The application's windows stay on its own origin: navigation elsewhere and new windows onto
// another origin are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // kAppOrigin ends in a slash, so a host that merely begins with "localhost" does not match. A
  // new-window action fails this test whatever its address and is ignored below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string_view(uri).starts_with(kAppOrigin))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* d = static_cast<ViewData*>(data);
  if (event == WEBKIT_LOAD_FINISHED) d->app->page_painted(d->label);
}

// A page that loads again (or goes elsewhere) lets go of what the page before it held.
void on_page_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* d = static_cast<ViewData*>(data);
  // This also fires for a window's first load, so page_left can run for a label whose page has
  // held nothing yet.
  if (event == WEBKIT_LOAD_STARTED) d->app->page_left(d->label);
}

// The window and its view take the page's background colour before anything is painted.
void paint_background(GtkWidget* window, WebKitWebView* view, const std::string& label, const GdkRGBA& colour) {
  webkit_web_view_set_background_color(view, &colour);
  char* rgb = gdk_rgba_to_string(&colour);
  // The selector works only because create_configured_window has already given the window its
  // label as widget name. An opaque colour of 0x2a per channel comes out as "rgb(42,42,42)".
  const std::string css = "#" + label + " { background-color: " + rgb + "; }";
  g_free(rgb);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void disable_hidden_page_throttling(WebKitSettings* settings) {
  // A hidden window's page would otherwise run its timers orders of magnitude slower.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    // The feature is looked up by its identifier, so a WebKit that doesn't list it just keeps its
    // default behaviour.
    if (std::string_view(webkit_feature_get_identifier(f)) == "HiddenPageDOMTimerThrottling")
      webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(features);
}

std::string page_url(std::string_view url) {
  if (url.find("://") != std::string_view::npos || url.starts_with("about:")) return std::string(url);
  while (url.starts_with('/')) url.remove_prefix(1);
  return std::string(kAppOrigin) + std::string(url);
}

}  // namespace

GtkApp::GtkApp(std::shared_ptr<const AppContext> context, InvokeHandler handler,
               std::shared_ptr<PluginRegistry> plugins, bool automation)
    : context_(std::move(context)), road_(std::move(handler), std::move(plugins)), automation_(automation) {
  // Unless told otherwise WebKit gives an origin a fixed quota of about a gigabyte, and the page's
  // database holds every imported read: one run of 100,000 long reads needs more than that. The
  // application's pages may use 60 % of the data folder's volume, all origins together 80 %.
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("origin-storage-ratio", 0.6, "total-storage-ratio", 0.8, nullptr);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  // Views built with is-controlled-by-automation need this permission on their context.
  if (automation_) webkit_web_context_set_automation_allowed(web_context_, TRUE);
}

GtkApp::~GtkApp() {
  // Joined first, while the members that running commands may still use are all alive.
  runtime_.join();
  if (web_context_) g_object_unref(web_context_);
}

// Builds a view with its own content manager and settings. Only an application page gets the
// bridge, the message handler and the navigation policy; for other pages the label is not even
// read. The view comes back with a floating reference, which the container it is added to takes
// over.
WebKitWebView* GtkApp::make_view(const std::string& label, bool app_page) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  disable_hidden_page_throttling(settings);
  if (app_page) {
    // The bridge exists in the application's own pages only.
    const std::string bridge = webkit_bridge_script(label);
    const char* allow[] = {"app://localhost/*", nullptr};
    // Injection at document start puts the bridge in place before the page's own scripts run. The
    // allow list and the top-frame setting keep it out of other origins and out of embedded
    // frames.
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    // Added after the bridge, so it can rely on it. The text is read when the view is built:
    // set_page_script has no effect on windows that already exist.
    if (!page_script_.empty()) {
      WebKitUserScript* extra = webkit_user_script_new(page_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(ucm, extra);
      webkit_user_script_unref(extra);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "brinewell", nullptr);
    auto* data = new ViewData{this, label};
    // The detail after "::" must equal the name registered just above, or the page's messages
    // reach no handler.
    g_signal_connect_data(
        ucm, "script-message-with-reply-received::brinewell", G_CALLBACK(on_page_call), data,
        [](gpointer p, GClosure*) { delete static_cast<ViewData*>(p); }, GConnectFlags(0));
  }
  // The context, content manager and automation flag can be set only at construction, hence
  // g_object_new with properties. The view takes its own references, so the local ones are dropped
  // afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            ucm, "settings", settings, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  if (app_page) g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  return view;
}

namespace {

// The window's title, size, decorations, stacking and place as its configuration gives them.
void apply_window_config(GtkWidget* window, const WindowConfig& c) {
  gtk_window_set_title(GTK_WINDOW(window), c.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(c.width), static_cast<int>(c.height));
  gtk_window_set_resizable(GTK_WINDOW(window), c.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), c.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), c.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window), c.always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(window), c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), c.skip_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), c.focus);
  if (c.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(window));
  // GTK heeds only the fields named in the mask. A configuration with just min_width 400 gives a
  // minimum of 400 by 0 and sets no maximum; a lone max_width leaves the height limited only by
  // G_MAXSHORT.
  if (c.min_width || c.min_height || c.max_width || c.max_height) {
    GdkGeometry g{};
    int mask = 0;
    if (c.min_width || c.min_height) {
      g.min_width = static_cast<int>(c.min_width.value_or(0));
      g.min_height = static_cast<int>(c.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (c.max_width || c.max_height) {
      g.max_width = static_cast<int>(c.max_width.value_or(G_MAXSHORT));
      g.max_height = static_cast<int>(c.max_height.value_or(G_MAXSHORT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &g, GdkWindowHints(mask));
  }
  if (c.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // A place counts only when both coordinates are given.
  if (c.x && c.y) gtk_window_move(GTK_WINDOW(window), static_cast<int>(*c.x), static_cast<int>(*c.y));
  if (c.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (c.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
}

// The application's icon, when the context holds a whole one.
void set_window_icon(GtkWidget* window, const WindowIcon& icon) {
  // A 32 by 32 icon must hold exactly 4096 bytes, as the pixbuf reads that many without checking.
  // The width test is needed as well, since an icon of 0 by 0 with no bytes would pass the size
  // comparison.
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0) return;
  // The pixbuf borrows the pixels without copying them, so icon.rgba must outlive it; the context
  // held by context_ owns them.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

Status<> GtkApp::create_configured_window(const WindowConfig& c, bool app_page) {
  // Checked before any widget is made, so a duplicate label leaves nothing to undo.
  if (windows_.contains(c.label)) return fail(window_exists_text(c.label));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, c.label.c_str());  // the plug-ins find a window by its label
  apply_window_config(window, c);
  set_window_icon(window, context_->icon);

  WebKitWebView* view = make_view(c.label, app_page);
  if (app_page) paint_background(window, view, c.label, page_background(c.url));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  auto* data = new ViewData{this, c.label};
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(on_window_destroy), data,
      [](gpointer p, GClosure*) { delete static_cast<ViewData*>(p); }, GConnectFlags(0));

  auto* page = new ViewData{this, c.label};
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_page_load), page,
      [](gpointer p, GClosure*) { delete static_cast<ViewData*>(p); }, GConnectFlags(0));

  // A visible window of ours is shown once its page has loaded (or after a few seconds at most).
  const bool wait_for_page = app_page && c.visible;
  (void)windows_.add(c.label, Win{window, view, app_page, wait_for_page, c.focus});
  {
    // Published once windows_ holds the window: from here on other threads can post work to it by
    // label.
    std::lock_guard lock(labels_mutex_);
    labels_.push_back(c.label);
  }
  // A page's own window.close() is refused: closing the splash window would leave the program
  // running with nothing to see, closing the main one would end it. Only an automation driver,
  // which closes its browsing contexts that way, may close a window from the page.
  if (automation_) g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  if (wait_for_page) {
    auto* loaded = new ViewData{this, c.label};
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(on_load_changed), loaded,
        [](gpointer p, GClosure*) { delete static_cast<ViewData*>(p); }, GConnectFlags(0));
    // Whichever comes first, the finished load or this timer, shows the window. The later one
    // finds show_when_painted cleared, or no window under the label, and does nothing.
    auto* late = new ViewData{this, c.label};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 5000,
        [](gpointer p) -> gboolean {
          auto* d = static_cast<ViewData*>(p);
          d->app->page_painted(d->label);
          return G_SOURCE_REMOVE;
        },
        late, [](gpointer p) { delete static_cast<ViewData*>(p); });
  }
  // Loading begins only after the handlers are connected, so none of them misses the first load
  // event.
  webkit_web_view_load_uri(view, page_url(c.url).c_str());
  if (c.visible && !wait_for_page) {
    gtk_widget_show(window);
    if (c.focus) gtk_window_present(GTK_WINDOW(window));
  } else {
    // Realizing creates the native window without showing it, which lets center_window find the
    // monitor it is on.
    gtk_widget_realize(window);
  }
  return Ok{};
}

void GtkApp::page_painted(const std::string& label) {
  Win* w = windows_.find(label);
  // The flag makes showing a one-time step: later loads, or a show_window or hide_window that came
  // first, leave nothing to do here.
  if (!w || !w->show_when_painted) return;
  w->show_when_painted = false;
  gtk_widget_show(w->window);
  if (w->focus) gtk_window_present(GTK_WINDOW(w->window));
}

// The view's window is entered in neither windows_ nor labels_, so it gets no events, label_of
// does not find it, and closing it does not count towards the last window. The window owns the
// returned view.
WebKitWebView* GtkApp::create_automation_view() {
  // The driver's own browsing context: a hidden window outside the application's windows.
  WebKitWebView* view = make_view("automation-" + std::to_string(++automation_views_), false);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "automation");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_widget_realize(window);
  return view;
}

void GtkApp::window_destroyed(const std::string& label) {
  (void)windows_.remove(label);
  page_left(label);
  bool last = false;
  {
    std::lock_guard lock(labels_mutex_);
    std::erase(labels_, label);
    last = labels_.empty();
  }
  // Called after labels_mutex_ is released, so the callback may itself ask for has_window or
  // window_labels without locking the mutex twice.
  if (last && on_last_window_closed_) on_last_window_closed_();
}

std::optional<std::string> GtkApp::label_of(WebKitWebView* view) const {
  for (const auto& [label, w] : windows_)
    if (w.view == view && w.app_page) return label;
  return std::nullopt;
}

// Reads labels_ rather than windows_, so any thread may ask. The window can close right after the
// answer, which is why post_to_window looks it up again in its task.
bool GtkApp::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
}

std::vector<std::string> GtkApp::window_labels() {
  std::lock_guard lock(labels_mutex_);
  return labels_;
}

Status<> GtkApp::create_window(const WindowOptions& o) {
  WindowConfig c;
  c.label = o.label;
  c.title = o.title;
  c.url = o.url;
  c.width = o.width;
  c.height = o.height;
  c.visible = o.visible;
  c.decorations = o.decorations;
  c.focus = o.focused;
  c.center = o.center;
  c.resizable = o.resizable;
  const bool app_page = !o.external;
  // The main thread creates the window directly: waiting here for a posted task would block the
  // very thread that has to run it.
  if (queue_.on_main_thread()) return create_configured_window(c, app_page);
  // The promise is shared because std::function needs a copyable task, and because the task may
  // run after this call has given up waiting. A timeout does not withdraw it, so the window can
  // still appear later.
  auto done = std::make_shared<std::promise<Status<>>>();
  auto outcome = done->get_future();
  queue_.post([this, c, app_page, done] { done->set_value(create_configured_window(c, app_page)); });
  if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return fail("window " + o.label + " was not created in time");
  return outcome.get();
}

// Ok means the action was queued, not that it has run. If the window closes in between, the action
// is skipped silently. The label is copied because the caller's text may be gone by then.
Status<> GtkApp::post_to_window(std::string_view label, std::function<void(Win&)> action) {
  if (!has_window(label)) return fail(window_not_found_text(label));
  queue_.post([this, name = std::string(label), action = std::move(action)] {
    if (Win* w = windows_.find(name)) action(*w);
  });
  return Ok{};
}

Status<> GtkApp::show_window(std::string_view label) {
  return post_to_window(label, [](Win& w) {
    w.show_when_painted = false;
    gtk_widget_show(w.window);
    gtk_window_present(GTK_WINDOW(w.window));
  });
}
Status<> GtkApp::hide_window(std::string_view label) {
  return post_to_window(label, [](Win& w) {
    // Without this, the end of the first load or the timer would bring the hidden window back.
    w.show_when_painted = false;
    gtk_widget_hide(w.window);
  });
}
Status<> GtkApp::close_window(std::string_view label) {
  // Destroying runs window_destroyed, which removes this Win from windows_, so w must not be
  // touched after the call.
  return post_to_window(label, [](Win& w) { gtk_widget_destroy(w.window); });
}
Status<> GtkApp::focus_window(std::string_view label) {
  return post_to_window(label, [](Win& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}
Status<> GtkApp::center_window(std::string_view label) {
  return post_to_window(label, [](Win& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkMonitor* monitor = gtk_widget_get_window(w.window)
                              ? gdk_display_get_monitor_at_window(display, gtk_widget_get_window(w.window))
                              : gdk_display_get_primary_monitor(display);
    // Some displays, Wayland among them, name no primary monitor; the first one is taken then.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    // On a work area of 1920 by 1053 starting at (0, 27), an 800 by 600 window goes to x = 560 and
    // y = 27 + 226 = 253.
    gtk_window_move(GTK_WINDOW(w.window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  });
}

void GtkApp::queue_event(std::optional<std::string> label, std::string script) {
  std::lock_guard lock(events_mutex_);
  pending_events_.emplace_back(std::move(label), std::move(script));
  // One posted flush serves every event queued before it runs, so a burst of a hundred events
  // posts a single task.
  if (flush_posted_) return;
  flush_posted_ = true;
  queue_.post([this] { flush_events(); });
}

void GtkApp::flush_events() {
  std::vector<std::pair<std::optional<std::string>, std::string>> batch;
  {
    std::lock_guard lock(events_mutex_);
    // Taking the batch and clearing the flag under one lock means a later event posts a new flush.
    // Were the flag cleared afterwards, an event arriving in between would sit waiting without
    // one.
    batch.swap(pending_events_);
    flush_posted_ = false;
  }
  for (const auto& [label, w] : windows_) {
    if (!w.app_page) continue;
    std::string script;
    // With A for every window, B for "main" and C for every window, "main" runs A, B, C and the
    // others A, C. An event whose label matches no window is dropped.
    for (const auto& [target, one] : batch)
      if (!target || *target == label) script += one;
    if (script.empty()) continue;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

// Ok says only that the event is queued. emit_to answers the same way and does not check that its
// label exists.
Status<> GtkApp::emit(std::string_view event, std::string payload_json) {
  // The payload is written once; each page gets it in the order of emission.
  queue_event(std::nullopt, event_delivery_script(event, payload_json));
  return Ok{};
}

Status<> GtkApp::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  queue_event(std::string(label), event_delivery_script(event, payload_json));
  return Ok{};
}

Result<std::filesystem::path> GtkApp::resource_dir() {
  // An empty variable counts as unset.
  if (const char* dir = std::getenv("BRINEWELL_RESOURCE_DIR"); dir && *dir) return std::filesystem::path(dir);
  // A folder of the application's own data, never the one that holds the program: the page's
  // file-system scope reaches everything below the resource directory.
  const auto data = plugins::app_folders(context_->identity.identifier).data;
  // A relative folder is refused, as its meaning would change with the working directory.
  if (data.empty() || !data.is_absolute()) return fail(std::string("cannot find the application's data folder"));
  return data / "resource";
}

namespace {

// The message handler's answer: the envelope's text, given back as the message's reply on the
// main loop.
class ScriptReplySink final : public ReplySink {
 public:
  // Takes its own references, because handle_page_call may return long before the answer is ready.
  ScriptReplySink(glib::MainQueue& queue, JSCContext* js, WebKitScriptMessageReply* reply)
      : queue_(queue), js_(JSC_CONTEXT(g_object_ref(js))), reply_(webkit_script_message_reply_ref(reply)) {}

  // May be called off the main thread, since the JavaScript value is built in the posted task.
  // That task also drops the references taken by the constructor, so a sink must answer only once.
  // It captures the pointers themselves and doesn't need the sink to live on.
  void json(std::vector<std::string> pieces) override {
    queue_.post([js = js_, reply = reply_, text = joined(std::move(pieces))] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }
  // The message path takes no bytes: the road never answers it with them.
  void bytes(std::string) override {}

 private:
  glib::MainQueue& queue_;
  JSCContext* js_;
  WebKitScriptMessageReply* reply_;
};

}  // namespace

void GtkApp::handle_page_call(const std::string& label, WebKitWebView*, JSCValue* value,
                              WebKitScriptMessageReply* reply) {
  Win* window = windows_.find(label);
  JSCContext* js = jsc_value_get_context(value);
  // Replies at once, on the main thread. Each path through this method either uses it and returns
  // or hands the reply to the road, so a message is not answered twice.
  auto answer_now = [&](bool ok, const std::string& json) {
    std::string envelope = reply_envelope(ok, json);
    JSCValue* v = jsc_value_new_string(js, envelope.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  };
  // Calls are answered only for the application's own pages in its own windows.
  const char* uri = window ? webkit_web_view_get_uri(window->view) : nullptr;
  // Judged by the view's current address, not by anything in the message. A missing window or a
  // view without an address is refused too.
  if (!uri || !std::string_view(uri).starts_with(kAppOrigin)) {
    answer_now(false, "\"calls are not allowed from this page\"");
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer_now(false, "\"a call must be one JSON text\"");
    return;
  }
  char* text = jsc_value_to_string(value);
  PageCall call = read_text_call(text);
  g_free(text);

  // Under an automation driver, a test executable answers commands of its own here.
  if (auto* c = std::get_if<BinaryCall>(&call.what); c && automation_) {
    if (auto own = automation_commands_.find(c->command); own != automation_commands_.end()) {
      const AutomationReply answer = own->second(*this, c->args);
      answer_now(answer.ok, answer.json);
      return;
    }
  }
  // shared_from_this keeps the application alive while the call is under way, so a GtkApp must be
  // owned by a shared_ptr.
  road_.answer(std::move(call), {shared_from_this(), label, uri}, std::make_shared<ScriptReplySink>(queue_, js, reply));
}

}  // namespace brinewell::host::desktop
