#pragma once
// The application as the loopback transport hosts it: windows are records (the browser shows
// their pages wherever a test opens them), events go to the event streams of each window's
// pages.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "host/core/runtime.hpp"
#include "host/core/window_registry.hpp"

namespace brinewell::host::loopback {

struct WindowRecord {
  WindowOptions options;
  bool visible = false;
};

class LoopbackApp final : public App, public std::enable_shared_from_this<LoopbackApp> {
 public:
  // `deliver(labels, data)` hands one event (its JSON text) to the pages of those windows.
  using Deliver = std::function<void(std::vector<std::string> labels, std::string data)>;
  LoopbackApp(std::filesystem::path resource_dir, Deliver deliver);
  ~LoopbackApp() override;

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

  // The windows as JSON: [{"label":..,"visible":..}, ...] in creation order.
  std::string windows_json();

 private:
  std::mutex mutex_;
  WindowRegistry<WindowRecord> windows_;
  std::filesystem::path resource_dir_;
  Deliver deliver_;
  Runtime runtime_;
};

}  // namespace brinewell::host::loopback
