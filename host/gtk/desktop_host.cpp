/*
 * Assembles the desktop application and runs its window loop. The command line has to be stored
 * first, because build reads the automation flag from it and sends it to a running instance. The
 * Builder setters only keep their parts; build then takes the instance guard, initialises the
 * plug-ins and GTK, creates the GtkApp with its configured windows and wraps it in the object
 * whose run drives the loop. A later start's message goes from the guard's thread through the main
 * queue to the callback.
 */
#include "host/gtk/desktop_host.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/core/single_instance.hpp"
#include "host/gtk/gtk_app.hpp"

namespace brinewell::host::desktop {

namespace {

std::vector<std::string>& process_args() {
  static std::vector<std::string> args;
  return args;
}

// Matches a whole argument only: "--automation" is found, "--automation=1" is not.
bool has_flag(std::string_view flag) {
  for (const auto& a : process_args())
    if (a == flag) return true;
  return false;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkApp*>(data)->create_automation_view();
}

// The automation driver finds the application by the name it reports.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context().identity.product_name.c_str());
  const auto& p = app->context().package;
  webkit_application_info_set_version(info, static_cast<guint64>(p.major), static_cast<guint64>(p.minor),
                                      static_cast<guint64>(p.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

class GtkDesktopApp final : public DesktopApp {
 public:
  GtkDesktopApp(std::shared_ptr<GtkApp> app, std::unique_ptr<InstanceGuard> guard, SecondInstanceCallback callback)
      : app_(std::move(app)), guard_(std::move(guard)), callback_(std::move(callback)) {}

  AppHandle handle() override { return app_; }

  [[noreturn]] void run() override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    // Set before the loop is entered, so closing the last window has a loop to quit.
    app_->set_on_last_window_closed([this] { g_main_loop_quit(loop_); });
    if (guard_)
      guard_->set_receiver([this](InstanceMessage m) {
        // The receiver is called on the guard's thread; posting moves the callback to the thread
        // that runs the main loop.
        app_->main_queue().post([this, m = std::move(m)]() mutable {
          if (callback_) callback_(app_, std::move(m.argv), std::move(m.cwd));
        });
      });
    // A quit has no effect on a loop that is not running yet, so with no window the loop is
    // skipped; otherwise nothing would be left to end it.
    if (!app_->window_labels().empty()) g_main_loop_run(loop_);
    // The last window has closed. Commands still running have no receiver left; the process
    // ends without waiting for them.
    guard_.reset();
    // _Exit runs no destructors and need not flush stdio, which is why the guard is released and
    // both streams are flushed by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }

 private:
  std::shared_ptr<GtkApp> app_;
  std::unique_ptr<InstanceGuard> guard_;
  SecondInstanceCallback callback_;
  GMainLoop* loop_ = nullptr;
};

}  // namespace

void set_process_args(int argc, char** argv) {
  auto& args = process_args();
  args.clear();
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
}

Builder& Builder::single_instance(SecondInstanceCallback callback) {
  second_instance_ = std::move(callback);
  // Kept apart from the callback, so an empty callback still turns the guard on; run checks the
  // callback before calling it.
  has_single_instance_ = true;
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::plugins(std::shared_ptr<PluginRegistry> registry) {
  plugins_ = std::move(registry);
  return *this;
}

Builder& Builder::page_script(std::string script) {
  page_script_ = std::move(script);
  return *this;
}

Builder& Builder::automation_commands(AutomationCommands commands) {
  automation_commands_ = std::move(commands);
  return *this;
}

Result<std::unique_ptr<DesktopApp>> Builder::build(AppContext context) {
  const bool automation = has_flag("--automation");
  auto shared = std::make_shared<const AppContext>(std::move(context));

  // The guard comes first: a second start hands over before any window or display is touched.
  std::unique_ptr<InstanceGuard> guard;
  // A start under automation takes no guard, so it can run beside an instance that is already
  // open.
  if (has_single_instance_ && !automation) {
    InstanceMessage message;
    message.argv = process_args();
    std::error_code ec;
    // With the error code, a folder that cannot be read gives an empty path instead of an
    // exception, and the start goes on.
    message.cwd = std::filesystem::current_path(ec).string();
    auto acquired = acquire_single_instance(instance_folder(shared->identity.identifier), message);
    if (!acquired) return fail("single instance: " + acquired.error());
    // A null guard is a success: the running instance has the message, so the process ends here
    // and build does not return.
    if (!*acquired) {
      std::fflush(stdout);
      std::exit(0);
    }
    guard = std::move(*acquired);
    guard->serve();  // later starts are answered even while this one is still starting
  }

  if (plugins_)
    if (auto ready = plugins_->initialise(*shared); !ready) return fail(ready.error());

  g_set_prgname(shared->identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail(std::string("cannot open a display"));

  auto app = std::make_shared<GtkApp>(shared, handler_, plugins_, automation);
  app->set_page_script(page_script_);
  if (automation) app->set_automation_commands(std::move(automation_commands_));
  // The scheme and the page script are in place before the windows below are created.
  register_asset_scheme(*app);
  if (automation)
    g_signal_connect(app->web_context(), "automation-started", G_CALLBACK(on_automation_started), app.get());
  for (const auto& window : shared->windows) {
    if (!window.create) continue;
    if (auto made = app->create_configured_window(window, true); !made) return fail(made.error());
  }
  return std::unique_ptr<DesktopApp>(new GtkDesktopApp(app, std::move(guard), second_instance_));
}

}  // namespace brinewell::host::desktop
