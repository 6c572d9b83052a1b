#pragma once
// The page side of the bridge: a script run at document start in the application's own pages
// that installs window.__BRINEWELL__ (invoke, event.listen, event.unlisten). Events that arrive
// before a listener for them exists are queued and handed to the first listener.
#include <string>
#include <string_view>

namespace brinewell::host {

// In a WebKit view: calls go through the "brinewell" script message handler, only on app:// pages.
std::string webkit_bridge_script(std::string_view window_label);

// Over the loopback transport: calls are POSTed to /__brinewell/invoke and events come from the
// event stream /__brinewell/events, both for the window labelled `window_label`.
std::string loopback_bridge_script(std::string_view window_label);

// The JavaScript statement that hands one event to a page's bridge.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

// Envelopes of a reply as the bridge reads it: {"ok":VALUE} or {"err":VALUE}.
std::string reply_envelope(bool ok, std::string_view json);

}  // namespace brinewell::host
