/*
 * Builds the JavaScript that installs window.__BRINEWELL__ in a page, and the texts the host hands
 * to it afterwards. Both script builders first define what differs by transport (label, send,
 * post) and then append the shared blocks, which use those names, so a new transport must supply
 * the same ones. A call leaves as JSON text or as a framed body and comes back as an envelope or
 * as raw bytes. Events enter through deliver, which runs the handlers or queues the payload.
 * Listeners and queues live in the script's closure, so a newly loaded document starts with none.
 */
#include "host/core/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace brinewell::host {

namespace {

// The part shared by both transports; `send(text)` returns a promise of the reply envelope text,
// `post(head, bytes)` the response to a call on the binary path, and `label` is the window's label.
constexpr std::string_view kCore = R"JS(
  const listeners = new Map();
  const queued = new Map();
  // Names the page has listened to once: from then on an event that finds no listener is
  // dropped, so a later listener never gets old values.
  const registered = new Set();
  const QUEUE_LIMIT = 1024;
  let nextId = 1;
  function run(handler, event, id, payload) {
    try { handler({ event, id, payload, windowLabel: label }); } catch (e) { console.error(e); }
  }
  function deliver(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) {
      if (registered.has(event)) return;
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
      registered.add(event);
      const waiting = queued.get(event);
      if (waiting) {
        queued.delete(event);
        for (const payload of waiting) run(handler, event, id, payload);
      }
      return () => unlisten(event, id);
    });
  }
  // Bytes travel as bytes: an argument that is an ArrayBuffer or a typed array, and the reply of
  // a file read, go over the transport's binary path where it has one; elsewhere they become
  // lists of byte values.
  const BYTE_REPLIES = new Set(['plugin:fs|read_file', 'plugin:fs|read']);
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const asView = (v) => v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  function invoke(cmd, args) {
    cmd = String(cmd);
    const key = args && typeof args === 'object' && !isBytes(args) ? Object.keys(args).find((k) => isBytes(args[k])) : undefined;
    if (sendBinary && (key !== undefined || BYTE_REPLIES.has(cmd))) {
      let head;
      const rest = key === undefined ? args : Object.assign({}, args, { [key]: null });
      try { head = JSON.stringify(key === undefined ? { cmd, args: rest === undefined ? null : rest } : { cmd, args: rest, bytes: key }); }
      catch (e) { return Promise.reject(String(e)); }
      return sendBinary(head, key === undefined ? null : asView(args[key]));
    }
    if (key !== undefined) args = Object.assign({}, args, { [key]: Array.from(asView(args[key])) });
    let text;
    try { text = JSON.stringify({ cmd, args: args === undefined ? null : args }); }
    catch (e) { return Promise.reject(String(e)); }
    return send(text).then((reply) => {
      const r = JSON.parse(reply);
      if ('ok' in r) return r.ok;
      throw r.err;
    });
  }
  // The reply of a call as the UTF-8 bytes of its JSON text, read into one buffer and never made
  // a string: a reply may be larger than the longest string a browser holds. A rejection is
  // thrown as invoke throws it.
  async function bodyBytes(r) {
    const size = Number(r.headers.get('content-length'));
    if (!r.body || !Number.isSafeInteger(size) || size <= 0) return new Uint8Array(await r.arrayBuffer());
    const out = new Uint8Array(size);
    const reader = r.body.getReader();
    let at = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (at + value.length > size) { reader.cancel(); throw 'the reply is longer than its announced length'; }
      out.set(value, at);
      at += value.length;
    }
    return at === size ? out : out.subarray(0, at);
  }
  const OK_HEAD = [0x7b, 0x22, 0x6f, 0x6b, 0x22, 0x3a];  // {"ok":
  function invokeReplyBytes(cmd, args) {
    let head;
    try { head = JSON.stringify({ cmd: String(cmd), args: args === undefined ? null : args }); }
    catch (e) { return Promise.reject(String(e)); }
    return post(head, null).then(bodyBytes).then((b) => {
      if (b.length > OK_HEAD.length && OK_HEAD.every((c, i) => b[i] === c) && b[b.length - 1] === 0x7d)
        return b.subarray(OK_HEAD.length, b.length - 1);
      const e = JSON.parse(new TextDecoder().decode(b));
      if ('ok' in e) return new TextEncoder().encode(JSON.stringify(e.ok));
      throw e.err;
    });
  }
  // The reply of a call in parts of the UTF-8 bytes of its JSON text, as the host hands them over:
  // next() gives the following part (the host is asked for the one after it meanwhile) and null
  // at the end; cancel() lets the host drop what was not taken. A rejection is thrown as invoke
  // throws it.
  async function answerOf(r) {
    if ((r.headers.get('content-type') || '').startsWith('application/octet-stream')) return new Uint8Array(await r.arrayBuffer());
    const e = JSON.parse(await r.text());
    if ('err' in e) throw e.err;
    return e;
  }
  async function invokeReplyParts(cmd, args) {
    let head;
    try { head = JSON.stringify({ cmd: String(cmd), args: args === undefined ? null : args, parts: true }); }
    catch (e) { throw String(e); }
    const first = await post(head, null).then(answerOf);
    if (first instanceof Uint8Array || typeof first.parts !== 'string') {
      let whole = new TextEncoder().encode(JSON.stringify(first.ok));
      return { size: whole.length, next: async () => { const w = whole; whole = null; return w; }, cancel: async () => { whole = null; } };
    }
    const ask = (body) => post(JSON.stringify(body), null).then(answerOf);
    const id = first.parts;
    let ahead = null;
    let ended = false;
    return {
      size: first.size,
      async next() {
        if (ended) return null;
        const asked = ahead || ask({ part: id });
        ahead = null;
        const part = await asked;
        if (!(part instanceof Uint8Array) || part.length === 0) { ended = true; return null; }
        ahead = ask({ part: id });
        ahead.catch(() => {});
        return part;
      },
      async cancel() {
        if (ended) return;
        ended = true;
        const waiting = ahead;
        ahead = null;
        if (waiting) await waiting.catch(() => {});
        await ask({ part: id, drop: true }).catch(() => {});
      },
    };
  }
  Object.defineProperty(window, '__BRINEWELL__', {
    value: Object.freeze({
      invoke,
      invokeReplyBytes,
      invokeReplyParts,
      event: Object.freeze({ listen, unlisten }),
      __deliver: deliver,
      windowLabel: label,
    }),
    writable: false, configurable: false, enumerable: false,
  });
)JS";

// One body for the binary path: the JSON line, a newline, the bytes. It is one typed array (WebKit
// cannot send a Blob body to a custom scheme), so the bytes are copied once.
constexpr std::string_view kFramed = R"JS(
  const framed = (head, bytes) => {
    const line = new TextEncoder().encode(head + '\n');
    const out = new Uint8Array(line.length + (bytes ? bytes.length : 0));
    out.set(line, 0);
    if (bytes) out.set(bytes, line.length);
    return out;
  };
  const sendBinary = (head, bytes) => post(head, bytes).then(async (r) => {
    if ((r.headers.get('content-type') || '').startsWith('application/octet-stream'))
      return new Uint8Array(await r.arrayBuffer());
    const e = JSON.parse(await r.text());
    if ('ok' in e) return e.ok;
    throw e.err;
  });
)JS";

}  // namespace

// Plain calls go through the message handler, whose postMessage must return a promise of the
// envelope text, because invoke chains on it and parses the result. Calls with a bytes argument,
// file reads and the invokeReply functions use fetch instead. The script opens no event stream;
// events come in through __deliver.
std::string webkit_bridge_script(std::string_view window_label) {
  // dump writes a quoted and escaped literal that JavaScript reads as the same string, so a quote
  // in a label cannot end it early. It throws on text that is not valid UTF-8.
  std::string label = nlohmann::json(std::string(window_label)).dump();
  // The first test also covers a second run in the same document, where Object.defineProperty
  // would throw because the property can be neither written nor configured. Without the message
  // handler nothing is installed at all, so the page finds no __BRINEWELL__.
  std::string s =
      "(function () {\n"
      "  if (window.__BRINEWELL__ || location.protocol !== 'app:' || location.host !== 'localhost') return;\n"
      "  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brinewell;\n"
      "  if (!handler) return;\n"
      "  const label = " +
      label +
      ";\n"
      "  const send = (text) => handler.postMessage(text);\n";
  // post names framed before kFramed defines it. That works because the name is looked up only
  // when post is called, and calls start after the whole script has run.
  s += "  const post = (head, bytes) => fetch('/__brinewell/call', {\n"
       "    method: 'POST', body: framed(head, bytes), cache: 'no-store' });\n";
  // JSON.stringify escapes newlines inside strings, so the first raw newline of a body is the one
  // framed adds, and parse_binary_call can split there. sendBinary picks its reading by content
  // type: application/octet-stream is handed over as bytes, anything else is parsed as an
  // envelope. invoke tests for sendBinary, so this block must come before kCore.
  s += kFramed;
  // deliver keeps the first 1024 payloads of a name nobody has listened to: of 1030 early events
  // the last 6 are lost. The first listener gets the queue in order, and a second gets none of it.
  // Attaching the handler, marking the name and emptying the queue happen in one callback, so no
  // newer event can arrive ahead of the queued ones.
  s += kCore;
  s += "})();\n";
  return s;
}

// Here both kinds of call are POSTs with the token, and events arrive on a stream that calls
// deliver directly. Unlike the WebKit script it does not test the page's address, only whether a
// bridge is already there.
std::string loopback_bridge_script(std::string_view window_label, std::string_view window_token) {
  std::string label = nlohmann::json(std::string(window_label)).dump();
  std::string token = nlohmann::json(std::string(window_token)).dump();
  // The token travels in a header on every call of the bridge, never in a cookie.
  std::string s =
      "(function () {\n"
      "  if (window.__BRINEWELL__) return;\n"
      "  const label = " +
      label +
      ";\n"
      "  const token = " +
      token +
      ";\n"
      "  const base = '/__brinewell/';\n";
  // A status outside 200 to 299 becomes a rejection such as 'bridge request failed: 403', so the
  // code that reads replies does not try to parse an error page as an envelope.
  s += "  const post = (head, bytes) => fetch(base + 'call', {\n"
       "      method: 'POST', headers: { 'X-Brinewell-Token': token },\n"
       "      body: framed(head, bytes), credentials: 'omit', cache: 'no-store' })\n"
       "    .then((r) => r.ok ? r : Promise.reject('bridge request failed: ' + r.status));\n";
  s += kFramed;
  s += "  const send = (text) => fetch(base + 'invoke', {\n"
       "    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Brinewell-Token': token },\n"
       "    body: text, credentials: 'omit', cache: 'no-store' })\n"
       "    .then((r) => r.ok ? r.text() : Promise.reject('bridge request failed: ' + r.status));\n";
  // invokeReplyParts in this block stays one part ahead: when next returns part 1, part 2 has
  // already been asked for. An empty part marks the end. The empty catch on the early request only
  // prevents an unhandled rejection; the following next awaits the same promise and still throws.
  // cancel waits for that request before it sends the drop, so the two cannot overtake each other.
  s += kCore;
  // An event source cannot add a header: the stream names its window by the same token in its
  // own address, which stays on this origin (no referrer leaves the page).
  s += "  const stream = new EventSource(base + 'events?token=' + encodeURIComponent(token));\n"
       "  stream.onmessage = (m) => { try { const e = JSON.parse(m.data); deliver(e.event, e.payload); }\n"
       "                               catch (err) { console.error(err); } };\n"
       "})();\n";
  return s;
}

// A page without the bridge ignores the statement. The name is quoted here, but the payload is
// inserted as it stands and must be JSON text: tick with payload 5 ends in __deliver("tick", 5).
std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  return "window.__BRINEWELL__ && window.__BRINEWELL__.__deliver(" + nlohmann::json(std::string(event)).dump() + ", " +
         std::string(payload_json) + ");";
}

// json must be one complete JSON value, as nothing is quoted here. The head must stay exactly
// these six bytes: invokeReplyBytes compares them with OK_HEAD and cuts them and the last brace
// off, so {"ok":12}, 9 bytes long, yields bytes 6 and 7. With a space in the head it would decode
// the whole reply into a string first.
std::string reply_envelope(bool ok, std::string_view json) {
  std::string out = ok ? "{\"ok\":" : "{\"err\":";
  out += json;
  out += '}';
  return out;
}

}  // namespace brinewell::host
