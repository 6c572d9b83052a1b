/*
 * Keeps windows as records behind one mutex and turns emitted events into JSON text for the
 * deliver callback. Window requests only touch the records. Emitting reads the labels under the
 * lock and calls the callback after releasing it, so the callback may query the windows again.
 */
#include "host/loopback/loopback_app.hpp"

#include <nlohmann/json.hpp>

namespace brinewell::host::loopback {

namespace {

// The name is escaped here, but the payload is pasted in unchanged and must already be valid JSON:
// tick with 1 gives {"event":"tick","payload":1}.
std::string event_data(std::string_view event, std::string_view payload_json) {
  return "{\"event\":" + nlohmann::json(std::string(event)).dump() + ",\"payload\":" + std::string(payload_json) + "}";
}

}  // namespace

LoopbackApp::LoopbackApp(std::filesystem::path resource_dir, Deliver deliver)
    : resource_dir_(std::move(resource_dir)), deliver_(std::move(deliver)) {}

LoopbackApp::~LoopbackApp() { runtime_.join(); }

bool LoopbackApp::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::vector<std::string> LoopbackApp::window_labels() {
  std::lock_guard lock(mutex_);
  return windows_.labels();
}

Status<> LoopbackApp::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  // The options seed the visible flag; showing and hiding later change the flag alone.
  return windows_.add(options.label, WindowRecord{options, options.visible});
}

Status<> LoopbackApp::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.change(label, [](WindowRecord& w) { w.visible = true; });
}
Status<> LoopbackApp::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.change(label, [](WindowRecord& w) { w.visible = false; });
}
Status<> LoopbackApp::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Nothing is recorded for focus, yet the caller still gets the registry's status for the label.
  return windows_.change(label, [](WindowRecord&) {});
}
Status<> LoopbackApp::center_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.change(label, [](WindowRecord&) {});
}

Status<> LoopbackApp::close_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.remove(label);
}

Status<> LoopbackApp::emit(std::string_view event, std::string payload_json) {
  // Must run without mutex_ held, since window_labels() locks it itself.
  deliver_(window_labels(), event_data(event, payload_json));
  return Ok{};
}

Status<> LoopbackApp::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  // An event for an unknown label is dropped and still reports success.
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
  // The lock spans the whole walk, so the list shows one moment.
  for (const auto& [label, w] : windows_) out.push_back({{"label", label}, {"visible", w.visible}});
  return out.dump();
}

}  // namespace brinewell::host::loopback
