/*
 * Carries a page call from its raw text to an answer in the transport's sink. The read functions
 * make a PageCall; answer then sends a refusal at once, hands a part request to the runtime, or
 * turns a command into an InvokeRequest for route_page_call. The callbacks it passes on share
 * ownership of the sink and the reply store, so a reply may come after answer has returned.
 */
#include "host/core/call_road.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "host/core/bridge_script.hpp"
#include "host/core/call_text.hpp"
#include "host/core/runtime.hpp"

namespace brinewell::host {

namespace {

const char* const kNoCommand = "a call must name its command";

}  // namespace

PageCall read_text_call(std::string_view text) {
  if (auto refusal = depth_refusal(text)) return {CallRefusal{std::move(*refusal)}};
  nlohmann::json call = parse_call(text);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) return {CallRefusal{kNoCommand}};
  BinaryCall c;
  c.command = call["cmd"].get<std::string>();
  c.args = call.contains("args") ? std::move(call["args"]) : nlohmann::json();
  return {std::move(c)};
}

PageCall read_binary_call(std::string_view body) {
  // Tried first, because a part request names no command and parse_binary_call would refuse it.
  if (auto part = parse_part_request(body)) return {std::move(*part), true};
  auto call = parse_binary_call(body);
  if (!call) return {CallRefusal{std::move(call).error()}, true};
  return {std::move(call).value(), true};
}

std::vector<std::string> envelope_pieces(bool ok, std::string json) {
  std::vector<std::string> pieces;
  pieces.push_back(ok ? "{\"ok\":" : "{\"err\":");
  pieces.push_back(std::move(json));
  pieces.push_back("}");
  return pieces;
}

std::string joined(std::vector<std::string> pieces) {
  // A single piece is moved out without a copy; otherwise the total is reserved first, so
  // appending does not reallocate.
  if (pieces.size() == 1) return std::move(pieces.front());
  std::size_t size = 0;
  for (const auto& piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (const auto& piece : pieces) text += piece;
  return text;
}

// A null registry is replaced by NoPlugins, so plugins_ can be dereferenced without a check.
CallRoad::CallRoad(InvokeHandler handler, std::shared_ptr<PluginRegistry> plugins)
    : handler_(std::move(handler)), plugins_(plugins ? std::move(plugins) : std::make_shared<NoPlugins>()) {}

void CallRoad::answer(PageCall call, const CallOrigin& origin, std::shared_ptr<ReplySink> sink) {
  if (auto* refused = std::get_if<CallRefusal>(&call.what)) {
    // The refusal is plain text; dump quotes and escapes it into the JSON value the envelope
    // needs.
    sink->json({reply_envelope(false, nlohmann::json(refused->text).dump())});
    return;
  }
  if (auto* part = std::get_if<PartRequest>(&call.what)) {
    // The label is copied and the store shared, since origin is only a reference and the task may
    // run after this call has returned.
    origin.app->runtime().spawn([parts = parts_, label = origin.label, part = std::move(*part), sink] {
      PartAnswer out = answer_part_request(*parts, label, part);
      if (out.bytes)
        sink->bytes(std::move(out.body));
      else
        sink->json({std::move(out.body)});
    });
    return;
  }
  auto& c = std::get<BinaryCall>(call.what);
  Resolver::BytesSink raw;
  // Left empty on the message path, where the page passes each reply to JSON.parse.
  if (call.binary_path) raw = [sink](std::string bytes) { sink->bytes(std::move(bytes)); };
  Resolver::PartsSink made_in_parts;
  if (c.in_parts)
    made_in_parts = [parts = parts_, label = origin.label, sink](ReplySourcePtr source) {
      sink->json({parts_envelope(*parts, label, std::move(source))});
    };
  InvokeRequest request;
  request.command = std::move(c.command);
  request.args = std::move(c.args);
  request.app = origin.app;
  request.window = Window(origin.app, origin.label);
  request.access = {origin.label, origin.page_url, true};
  // Takes finished JSON text. With in_parts a success is stored and answered by its id, while a
  // failure is sent as an ordinary envelope.
  request.resolver = Resolver(
      [parts = parts_, label = origin.label, in_parts = c.in_parts, sink](bool ok, std::string json) {
        // A reply taken in parts is kept once, never wrapped in a copy of itself.
        if (in_parts)
          sink->json({parts_envelope(*parts, label, ok, std::move(json))});
        else
          sink->json(envelope_pieces(ok, std::move(json)));
      },
      std::move(raw), std::move(made_in_parts));
  route_page_call(handler_, *plugins_, std::move(request));
}

}  // namespace brinewell::host
