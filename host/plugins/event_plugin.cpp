/*
 * Keeps a table of which window listens to which event, and hands events emitted by a page to the
 * application. The commands check their arguments first and settle the request's resolver once on
 * each path, with an error or a result. Listening and unlistening change the table under the mutex
 * that listeners_of also takes; the two emit commands do not consult it.
 */
#include "host/plugins/event_plugin.hpp"

#include <algorithm>

#include "host/plugins/reply.hpp"

namespace brinewell::host::plugins {

// Plain ASCII ranges keep the answer independent of the locale and refuse the bytes of any
// non-ASCII letter: "file:saved/1" passes, "file saved" fails on its space.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

namespace {

Result<std::string> event_arg(const Json& args) {
  auto name = text_arg(args, "event");
  if (!name) return name;
  if (!is_valid_event_name(*name))
    return fail("invalid event name " + *name + ": use letters, digits, '-', '/', ':' and '_' only");
  return name;
}

std::string payload_of(const Json& args) {
  auto it = args.find("payload");
  // A missing payload goes out as the JSON text null, so receivers still get valid JSON.
  return it == args.end() ? std::string("null") : json_text(*it);
}

// The target of emit_to: a window label, or an object carrying one.
Result<std::string> target_arg(const Json& args) {
  auto it = args.find("target");
  if (it != args.end() && it->is_string()) return it->get<std::string>();
  if (it != args.end() && it->is_object())
    if (auto label = optional_text(*it, "label")) return *label;
  return fail(std::string("invalid arguments: `target` must name a window"));
}

}  // namespace

EventPlugin::EventPlugin() : Plugin("event") {
  add_command("listen", [this](InvokeRequest&& r) {
    auto event = event_arg(r.args);
    if (!event) return settle(r.resolver, fail(event.error()));
    auto id = unsigned_arg(r.args, "handler");
    if (!id) return settle(r.resolver, fail(id.error()));
    {
      std::lock_guard lock(mutex_);
      // The first subscription creates the window's inner map; a repeated id from the same window
      // replaces the event stored before.
      listeners_[r.access.window_label][*id] = *event;
    }
    settle(r.resolver, Json(*id));
  });
  add_command("unlisten", [this](InvokeRequest&& r) {
    auto event = event_arg(r.args);
    if (!event) return settle(r.resolver, fail(event.error()));
    auto id = unsigned_arg(r.args, "eventId");
    if (!id) return settle(r.resolver, fail(id.error()));
    {
      std::lock_guard lock(mutex_);
      auto window = listeners_.find(r.access.window_label);
      if (window != listeners_.end()) {
        auto it = window->second.find(*id);
        // The entry goes only when the id was registered for this very event. A mismatch or an
        // unknown id changes nothing, and the reply is null all the same.
        if (it != window->second.end() && it->second == *event) window->second.erase(it);
      }
    }
    settle(r.resolver, Json(nullptr));
  });
  add_command("emit", [](InvokeRequest&& r) {
    auto event = event_arg(r.args);
    if (!event) return settle(r.resolver, fail(event.error()));
    auto sent = r.app->emit(*event, payload_of(r.args));
    settle(r.resolver, sent ? Reply(Json(nullptr)) : Reply(fail(sent.error())));
  });
  add_command("emit_to", [](InvokeRequest&& r) {
    auto event = event_arg(r.args);
    if (!event) return settle(r.resolver, fail(event.error()));
    auto target = target_arg(r.args);
    if (!target) return settle(r.resolver, fail(target.error()));
    auto sent = r.app->emit_to(*target, *event, payload_of(r.args));
    settle(r.resolver, sent ? Reply(Json(nullptr)) : Reply(fail(sent.error())));
  });
}

std::vector<std::string> EventPlugin::listeners_of(const std::string& window) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  auto it = listeners_.find(window);
  // An unknown window gives an empty list. An event subscribed under two ids appears twice.
  if (it != listeners_.end())
    for (const auto& [id, event] : it->second) out.push_back(event);
  return out;
}

}  // namespace brinewell::host::plugins
