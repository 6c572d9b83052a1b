#pragma once
// The page side of the bridge: a script run at document start in the application's own pages
// that installs window.__BRINEWELL__ (invoke, event.listen, event.unlisten). Events that arrive
// before the page's first listener for their name are queued and handed to it; once that first
// subscription is in place, an event that finds no listener is dropped.
#include <string>
#include <string_view>

namespace brinewell::host {

// In a WebKit view: calls go through the "brinewell" script message handler, only on app:// pages.
std::string webkit_bridge_script(std::string_view window_label);

// Over the loopback transport: calls are POSTed to /__brinewell/invoke and events come from the
// event stream /__brinewell/events, both carrying the token of the page's window in a header.
std::string loopback_bridge_script(std::string_view window_label, std::string_view window_token);

// The JavaScript statement that hands one event to a page's bridge.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

// Envelopes of a reply as the bridge reads it: {"ok":VALUE} or {"err":VALUE}.
std::string reply_envelope(bool ok, std::string_view json);

}  // namespace brinewell::host
