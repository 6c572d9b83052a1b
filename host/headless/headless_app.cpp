/*
 * Answers window and event calls from records in memory, without drawing anything. Window requests
 * are logged in requests_ and applied to windows_; emitted events are appended to events_ for each
 * window they reach and passed to the listener. One mutex guards all of this state, and the query
 * methods hand out copies, so callers can read them without a lock.
 */
#include "host/headless/headless_app.hpp"

namespace brinewell::host {

HeadlessApp::HeadlessApp(std::filesystem::path resource_dir, std::size_t workers)
    : resource_dir_(std::move(resource_dir)), runtime_(workers) {}

// Joined while the records that running work may still use exist.
HeadlessApp::~HeadlessApp() { runtime_.join(); }

bool HeadlessApp::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::vector<std::string> HeadlessApp::window_labels() {
  std::lock_guard lock(mutex_);
  return windows_.labels();
}

Status<> HeadlessApp::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  // Logged before the attempt, so a request that fails appears in the log too.
  requests_.push_back("create " + options.label);
  return windows_.add(options.label, HeadlessWindow{options, options.visible, options.focused});
}

// Logs the verb and label, then lets change edit the record. It runs with mutex_ held, so it
// should be brief.
Status<> HeadlessApp::with_window(std::string_view verb, std::string_view label,
                                  const std::function<void(HeadlessWindow&)>& change) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::string(verb) + " " + std::string(label));
  return windows_.change(label, change);
}

Status<> HeadlessApp::show_window(std::string_view label) {
  return with_window("show", label, [](HeadlessWindow& w) { w.visible = true; });
}
Status<> HeadlessApp::hide_window(std::string_view label) {
  return with_window("hide", label, [](HeadlessWindow& w) { w.visible = false; });
}
Status<> HeadlessApp::focus_window(std::string_view label) {
  // Other windows keep their focused flag, so several can be marked at once.
  return with_window("focus", label, [](HeadlessWindow& w) { w.focused = true; });
}
Status<> HeadlessApp::center_window(std::string_view label) {
  // Nothing is stored about position; the request is only logged and the label looked up.
  return with_window("center", label, [](HeadlessWindow&) {});
}

Status<> HeadlessApp::close_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  requests_.push_back("close " + std::string(label));
  return windows_.remove(label);
}

Status<> HeadlessApp::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // A set error wins before anything is recorded or heard by the listener.
  if (emit_error_) return fail(*emit_error_);
  for (const auto& [label, w] : windows_) {
    events_.push_back({label, std::string(event), payload_json});
    // The listener runs on the emitting thread with mutex_ held, so other threads' calls wait
    // until it returns.
    if (listener_) listener_(events_.back());
  }
  return Ok{};
}

Status<> HeadlessApp::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (emit_error_) return fail(*emit_error_);
  // An unknown label still gives Ok, as in GtkApp, but leaves no event behind.
  if (!windows_.contains(label)) return Ok{};
  events_.push_back({std::string(label), std::string(event), std::move(payload_json)});
  if (listener_) listener_(events_.back());
  return Ok{};
}

Result<std::filesystem::path> HeadlessApp::resource_dir() {
  std::lock_guard lock(mutex_);
  // The set error comes first, even when a directory is configured.
  if (resource_dir_error_) return fail(*resource_dir_error_);
  if (resource_dir_.empty()) return fail(std::string("no resource directory is configured"));
  return resource_dir_;
}

void HeadlessApp::set_resource_dir_error(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  resource_dir_error_ = std::move(message);
}
void HeadlessApp::set_emit_error(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  emit_error_ = std::move(message);
}
void HeadlessApp::on_event(std::function<void(const ReceivedEvent&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::vector<std::string> HeadlessApp::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}
std::vector<ReceivedEvent> HeadlessApp::events() {
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<ReceivedEvent> HeadlessApp::events_of(std::string_view window) {
  std::lock_guard lock(mutex_);
  std::vector<ReceivedEvent> out;
  for (const auto& e : events_)
    if (e.window == window) out.push_back(e);
  return out;
}
std::optional<HeadlessWindow> HeadlessApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const HeadlessWindow* w = windows_.find(label);
  if (!w) return std::nullopt;
  return *w;
}

}  // namespace brinewell::host
