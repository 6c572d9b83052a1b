#include "host/loopback/loopback_app.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace brinewell::host::loopback {

namespace {

std::string event_data(std::string_view event, std::string_view payload_json) {
  return "{\"event\":" + nlohmann::json(std::string(event)).dump() + ",\"payload\":" + std::string(payload_json) + "}";
}

}  // namespace

LoopbackApp::LoopbackApp(std::filesystem::path resource_dir, Deliver deliver)
    : resource_dir_(std::move(resource_dir)), deliver_(std::move(deliver)) {}

LoopbackApp::~LoopbackApp() { runtime_.join(); }

bool LoopbackApp::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == label; });
}

std::vector<std::string> LoopbackApp::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w.first);
  return out;
}

Status<> LoopbackApp::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_)
    if (w.first == options.label) return fail("a window labelled " + options.label + " already exists");
  windows_.emplace_back(options.label, WindowRecord{options, options.visible});
  return Ok{};
}

Status<> LoopbackApp::change(std::string_view label, const std::function<void(WindowRecord&)>& f) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w.first == label) {
      f(w.second);
      return Ok{};
    }
  return fail("window " + std::string(label) + " not found");
}

Status<> LoopbackApp::show_window(std::string_view label) {
  return change(label, [](WindowRecord& w) { w.visible = true; });
}
Status<> LoopbackApp::hide_window(std::string_view label) {
  return change(label, [](WindowRecord& w) { w.visible = false; });
}
Status<> LoopbackApp::focus_window(std::string_view label) {
  return change(label, [](WindowRecord&) {});
}
Status<> LoopbackApp::center_window(std::string_view label) {
  return change(label, [](WindowRecord&) {});
}

Status<> LoopbackApp::close_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == label; });
  if (it == windows_.end()) return fail("window " + std::string(label) + " not found");
  windows_.erase(it);
  return Ok{};
}

Status<> LoopbackApp::emit(std::string_view event, std::string payload_json) {
  deliver_(window_labels(), event_data(event, payload_json));
  return Ok{};
}

Status<> LoopbackApp::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  if (has_window(label)) deliver_({std::string(label)}, event_data(event, payload_json));
  return Ok{};
}

Result<std::filesystem::path> LoopbackApp::resource_dir() {
  if (resource_dir_.empty()) return fail(std::string("no resource directory is configured"));
  return resource_dir_;
}

std::string LoopbackApp::windows_json() {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [label, w] : windows_) out.push_back({{"label", label}, {"visible", w.visible}});
  return out.dump();
}

}  // namespace brinewell::host::loopback
