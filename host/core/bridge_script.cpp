#include "host/core/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace brinewell::host {

namespace {

// The part shared by both transports; `send(text)` returns a promise of the reply envelope text
// and `label` is the window's label.
constexpr std::string_view kCore = R"JS(
  const listeners = new Map();
  const queued = new Map();
  const QUEUE_LIMIT = 1024;
  let nextId = 1;
  function run(handler, event, id, payload) {
    try { handler({ event, id, payload, windowLabel: label }); } catch (e) { console.error(e); }
  }
  function deliver(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) {
      let q = queued.get(event);
      if (!q) { q = []; queued.set(event, q); }
      if (q.length < QUEUE_LIMIT) q.push(payload);
      return;
    }
    for (const [id, handler] of Array.from(handlers)) run(handler, event, id, payload);
  }
  // Subscriptions go through the host's event plug-in, so the window's grants decide whether it
  // may listen; the handler is attached once the host has accepted it.
  function unlisten(event, id) {
    const handlers = listeners.get(event);
    if (!handlers || !handlers.delete(id)) return Promise.resolve();
    return invoke('plugin:event|unlisten', { event, eventId: id }).catch((e) => console.error(e));
  }
  function listen(event, handler) {
    if (typeof event !== 'string' || typeof handler !== 'function')
      return Promise.reject('listen needs an event name and a handler');
    const id = nextId++;
    return invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id }).then(() => {
      let handlers = listeners.get(event);
      if (!handlers) { handlers = new Map(); listeners.set(event, handlers); }
      handlers.set(id, handler);
      const waiting = queued.get(event);
      if (waiting) {
        queued.delete(event);
        for (const payload of waiting) run(handler, event, id, payload);
      }
      return () => unlisten(event, id);
    });
  }
  function invoke(cmd, args) {
    let text;
    try { text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? null : args }); }
    catch (e) { return Promise.reject(String(e)); }
    return send(text).then((reply) => {
      const r = JSON.parse(reply);
      if ('ok' in r) return r.ok;
      throw r.err;
    });
  }
  Object.defineProperty(window, '__BRINEWELL__', {
    value: Object.freeze({
      invoke,
      event: Object.freeze({ listen, unlisten }),
      __deliver: deliver,
      windowLabel: label,
    }),
    writable: false, configurable: false, enumerable: false,
  });
)JS";

}  // namespace

std::string webkit_bridge_script(std::string_view window_label) {
  std::string label = nlohmann::json(std::string(window_label)).dump();
  std::string s = "(function () {\n"
                  "  if (window.__BRINEWELL__ || location.protocol !== 'app:' || location.host !== 'localhost') return;\n"
                  "  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brinewell;\n"
                  "  if (!handler) return;\n"
                  "  const label = " + label + ";\n"
                  "  const send = (text) => handler.postMessage(text);\n";
  s += kCore;
  s += "})();\n";
  return s;
}

std::string loopback_bridge_script(std::string_view window_label) {
  std::string label = nlohmann::json(std::string(window_label)).dump();
  std::string s = "(function () {\n"
                  "  if (window.__BRINEWELL__) return;\n"
                  "  const label = " + label + ";\n"
                  "  const base = '/__brinewell/';\n"
                  "  const query = '?window=' + encodeURIComponent(label);\n"
                  "  const send = (text) => fetch(base + 'invoke' + query, {\n"
                  "    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: text,\n"
                  "    credentials: 'same-origin', cache: 'no-store' })\n"
                  "    .then((r) => r.ok ? r.text() : Promise.reject('bridge request failed: ' + r.status));\n";
  s += kCore;
  s += "  const stream = new EventSource(base + 'events' + query);\n"
       "  stream.onmessage = (m) => { try { const e = JSON.parse(m.data); deliver(e.event, e.payload); }\n"
       "                               catch (err) { console.error(err); } };\n"
       "})();\n";
  return s;
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  return "window.__BRINEWELL__ && window.__BRINEWELL__.__deliver(" + nlohmann::json(std::string(event)).dump() +
         ", " + std::string(payload_json) + ");";
}

std::string reply_envelope(bool ok, std::string_view json) {
  std::string out = ok ? "{\"ok\":" : "{\"err\":";
  out += json;
  out += '}';
  return out;
}

}  // namespace brinewell::host
