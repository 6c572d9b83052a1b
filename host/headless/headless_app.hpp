#pragma once
// The in-process host without windows, for tests and tools. It keeps the windows as records,
// logs every window request in order, and records what each window's page received.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "host/core/runtime.hpp"
#include "host/core/window_registry.hpp"

namespace brinewell::host {

struct HeadlessWindow {
  WindowOptions options;
  bool visible = false;
  bool focused = false;
};

struct ReceivedEvent {
  std::string window;
  std::string event;
  std::string payload;  // JSON text
};

class HeadlessApp final : public App, public std::enable_shared_from_this<HeadlessApp> {
 public:
  explicit HeadlessApp(std::filesystem::path resource_dir = {}, std::size_t workers = 0);
  ~HeadlessApp() override;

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

  // Test controls.
  void set_resource_dir_error(std::optional<std::string> message);
  void set_emit_error(std::optional<std::string> message);
  // Called for every delivered event, on the emitting thread, in order.
  void on_event(std::function<void(const ReceivedEvent&)> listener);

  // What happened so far: window requests as "create main", "show main", ...
  std::vector<std::string> requests();
  std::vector<ReceivedEvent> events();
  std::vector<ReceivedEvent> events_of(std::string_view window);
  std::optional<HeadlessWindow> window(std::string_view label);

 private:
  Status<> with_window(std::string_view verb, std::string_view label,
                       const std::function<void(HeadlessWindow&)>& change);

  std::mutex mutex_;
  WindowRegistry<HeadlessWindow> windows_;
  std::vector<std::string> requests_;
  std::vector<ReceivedEvent> events_;
  std::function<void(const ReceivedEvent&)> listener_;
  std::filesystem::path resource_dir_;
  std::optional<std::string> resource_dir_error_;
  std::optional<std::string> emit_error_;
  Runtime runtime_;
};

}  // namespace brinewell::host
