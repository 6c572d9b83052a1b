/*
 * Reads the bodies of the binary path and builds the answers for replies taken in parts. A body
 * with "cmd" is a call, one with "part" and no "cmd" a part request. A reply that parts_envelope
 * keeps under a window and an id is later fetched or dropped through answer_part_request on the
 * same store.
 */
#include "host/core/binary_call.hpp"

#include <cstdint>
#include <vector>

#include "host/core/bridge_script.hpp"
#include "host/core/call_text.hpp"

namespace brinewell::host {

nlohmann::json bridge_bytes(std::vector<std::uint8_t> bytes) {
  return nlohmann::json::binary(std::move(bytes), kBridgeBytesSubtype);
}

bool is_bridge_bytes(const nlohmann::json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kBridgeBytesSubtype;
}

Result<BinaryCall> parse_binary_call(std::string_view body) {
  const auto line = body.find('\n');
  // Checked before parsing, so a line nested too deeply is never built into a value. Without a
  // newline the whole body is the line.
  if (auto refusal = depth_refusal(body.substr(0, line))) return fail(std::move(*refusal));
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so is
  // refused below.
  nlohmann::json head = nlohmann::json::parse(body.substr(0, line), nullptr, false);
  if (!head.is_object() || !head.contains("cmd") || !head["cmd"].is_string())
    return fail(std::string("a call must name its command"));
  BinaryCall call;
  call.command = head["cmd"].get<std::string>();
  call.args = head.contains("args") ? std::move(head["args"]) : nlohmann::json();
  call.in_parts = head.contains("parts") && head["parts"] == true;
  if (head.contains("bytes") && head["bytes"].is_string() && line != std::string_view::npos) {
    if (!call.args.is_object()) call.args = nlohmann::json::object();
    // A 25-byte body with its newline at index 20 yields the 4 bytes from index 21 on. Nothing
    // after the newline yields an empty binary value, not a missing argument.
    const auto* first = reinterpret_cast<const std::uint8_t*>(body.data() + line + 1);
    call.args[head["bytes"].get<std::string>()] =
        bridge_bytes(std::vector<std::uint8_t>(first, first + (body.size() - line - 1)));
  }
  return call;
}

std::optional<PartRequest> parse_part_request(std::string_view body) {
  const std::string_view line = body.substr(0, body.find('\n'));
  if (nests_deeper_than(line, kCallDepthLimit)) return std::nullopt;  // a call, refused as one
  nlohmann::json head = nlohmann::json::parse(line, nullptr, false);
  if (!head.is_object() || head.contains("cmd") || !head.contains("part") || !head["part"].is_string())
    return std::nullopt;
  return PartRequest{head["part"].get<std::string>(), head.contains("drop") && head["drop"] == true};
}

std::string parts_envelope(ReplyParts& parts, std::string window, bool ok, std::string json) {
  if (!ok) return reply_envelope(false, json);
  // Read before json is moved into the store.
  const std::size_t size = json.size();
  const std::string id = parts.keep(std::move(window), std::move(json));
  return nlohmann::json({{"parts", id}, {"size", size}}).dump();
}

std::string parts_envelope(ReplyParts& parts, std::string window, ReplySourcePtr source) {
  const std::string id = parts.keep(std::move(window), std::move(source));
  return nlohmann::json({{"parts", id}, {"size", nullptr}}).dump();
}

PartAnswer answer_part_request(ReplyParts& parts, std::string_view window, const PartRequest& request) {
  if (request.drop) {
    parts.drop(window, request.id);
    return {false, reply_envelope(true, "null")};
  }
  auto part = parts.take(window, request.id);
  // The error goes into the envelope unquoted, so it has to be JSON text already.
  if (!part) return {false, reply_envelope(false, part.error())};
  return {true, std::move(part).value()};
}

}  // namespace brinewell::host
