#pragma once
// The one interface through which the application reaches the host: windows by label, events to
// every page, the resource directory and the async runtime. No GTK or WebKit type appears here,
// so every command runs the same on the desktop backend and on the headless one.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.hpp"

namespace brinewell::host {

class Runtime;

// What a window is created with. `url` is an app:// page of ours unless `external` is set.
struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;
  bool external = false;
  int width = 800;
  int height = 600;
  bool visible = true;
  bool decorations = true;
  bool focused = false;
  bool center = false;
  bool resizable = true;
};

class App {
 public:
  virtual ~App() = default;

  virtual bool has_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  // Window requests may be called from any thread. The backend carries them out on its main
  // thread; create_window waits for the outcome, the others only post the request.
  virtual Status<> create_window(const WindowOptions& options) = 0;
  virtual Status<> show_window(std::string_view label) = 0;
  virtual Status<> hide_window(std::string_view label) = 0;
  virtual Status<> close_window(std::string_view label) = 0;
  virtual Status<> focus_window(std::string_view label) = 0;
  virtual Status<> center_window(std::string_view label) = 0;

  // Emits `event` with a payload (JSON text) to the page of every open window, in order of
  // emission per page. Safe from any thread; returns before any page has handled it.
  virtual Status<> emit(std::string_view event, std::string payload_json) = 0;
  // Emits to one window's page only.
  virtual Status<> emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;

  // The application's resource directory (the folder that holds "resources").
  virtual Result<std::filesystem::path> resource_dir() = 0;

  // The async runtime on which every command runs.
  virtual Runtime& runtime() = 0;
};

using AppHandle = std::shared_ptr<App>;

// A window as the commands see it: a label on an application. Operations fail when the window
// has gone in the meantime.
class Window {
 public:
  Window(AppHandle app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  const AppHandle& app() const { return app_; }
  Status<> emit(std::string_view event, std::string payload_json) const {
    return app_->emit(event, std::move(payload_json));
  }
  Status<> show() const { return app_->show_window(label_); }
  Status<> hide() const { return app_->hide_window(label_); }
  Status<> close() const { return app_->close_window(label_); }
  Status<> set_focus() const { return app_->focus_window(label_); }
  Status<> center() const { return app_->center_window(label_); }

 private:
  AppHandle app_;
  std::string label_;
};

// Looks up a window by its label.
inline std::optional<Window> get_window(const AppHandle& app, std::string_view label) {
  if (!app->has_window(label)) return std::nullopt;
  return Window(app, std::string(label));
}

}  // namespace brinewell::host
