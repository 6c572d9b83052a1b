#pragma once
// The application on GTK windows with WebKit views. Every GTK call happens on the main thread;
// requests from other threads are posted there through the main queue.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "host/core/app_context.hpp"
#include "host/core/call_road.hpp"
#include "host/core/invoke.hpp"
#include "host/core/plugin_registry.hpp"
#include "host/core/runtime.hpp"
#include "host/core/window_registry.hpp"
#include "host/glib/main_queue.hpp"
#include "host/gtk/desktop_host.hpp"

namespace brinewell::host::desktop {

inline constexpr std::string_view kAppOrigin = "app://localhost/";

class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  GtkApp(std::shared_ptr<const AppContext> context, InvokeHandler handler, std::shared_ptr<PluginRegistry> plugins,
         bool automation);
  ~GtkApp() override;

  bool has_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Status<> create_window(const WindowOptions& options) override;
  Status<> show_window(std::string_view label) override;
  Status<> hide_window(std::string_view label) override;
  Status<> close_window(std::string_view label) override;
  Status<> focus_window(std::string_view label) override;
  Status<> center_window(std::string_view label) override;
  Status<> emit(std::string_view event, std::string payload_json) override;
  Status<> emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  Result<std::filesystem::path> resource_dir() override;
  Runtime& runtime() override { return runtime_; }

  // Main thread only.
  Status<> create_configured_window(const WindowConfig& config, bool app_page);
  // A view for the automation driver's own browsing contexts.
  WebKitWebView* create_automation_view();
  void handle_page_call(const std::string& label, WebKitWebView* view, JSCValue* value,
                        WebKitScriptMessageReply* reply);
  void window_destroyed(const std::string& label);
  // The label of the application window that holds `view`, if any. Main thread only.
  std::optional<std::string> label_of(WebKitWebView* view) const;
  // Where the page's calls go, on both the message handler and the binary path.
  CallRoad& call_road() { return road_; }
  // The page of a window is gone (it loads again or the window closed): the plug-ins let go of
  // what it held.
  void page_left(const std::string& label) { road_.plugins().page_left(label); }
  // The page of a window has loaded: a window waiting for it is shown.
  void page_painted(const std::string& label);
  void set_on_last_window_closed(std::function<void()> f) { on_last_window_closed_ = std::move(f); }
  void set_page_script(std::string script) { page_script_ = std::move(script); }
  void set_automation_commands(AutomationCommands commands) { automation_commands_ = std::move(commands); }

  glib::MainQueue& main_queue() { return queue_; }
  // Threads of their own for page assets, apart from the command pool: no command, transfer or
  // file call can hold back a page's scripts, workers or WebAssembly.
  Runtime& asset_threads() { return assets_; }
  WebKitWebContext* web_context() const { return web_context_; }
  const AppContext& context() const { return *context_; }
  bool automation() const { return automation_; }

 private:
  struct Win {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool app_page = true;
    bool show_when_painted = false;  // shown once its page has loaded
    bool focus = false;
  };
  WebKitWebView* make_view(const std::string& label, bool app_page);
  Status<> post_to_window(std::string_view label, std::function<void(Win&)> action);
  void queue_event(std::optional<std::string> label, std::string script);
  void flush_events();

  std::shared_ptr<const AppContext> context_;
  CallRoad road_;
  bool automation_;
  glib::MainQueue queue_;
  WebKitWebContext* web_context_ = nullptr;
  WindowRegistry<Win> windows_;  // main thread only
  std::mutex labels_mutex_;
  std::vector<std::string> labels_;  // what other threads see
  std::function<void()> on_last_window_closed_;
  // Events waiting for the main thread: for one window, or for every window (no label). They go
  // out together, one script per page, in the order they were emitted.
  std::mutex events_mutex_;
  std::vector<std::pair<std::optional<std::string>, std::string>> pending_events_;
  bool flush_posted_ = false;
  int automation_views_ = 0;
  std::string page_script_;
  AutomationCommands automation_commands_;  // answered only under an automation driver
  Runtime runtime_;
  Runtime assets_{2};
};

// Registers app:// as a secure origin of `context` serving the embedded assets.
void register_asset_scheme(GtkApp& app);
// Answers an app:// request with bytes of a type (on the main thread).
void finish_with_bytes(WebKitURISchemeRequest* request, const std::string& type, std::string body, const char* cache);
// Answers a call of the bridge's binary path (app://localhost/__brinewell/call).
void answer_binary_call(GtkApp& app, WebKitURISchemeRequest* request);

}  // namespace brinewell::host::desktop
