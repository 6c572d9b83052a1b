#include "host/core/binary_call.hpp"

#include <cstdint>
#include <vector>

namespace brinewell::host {

nlohmann::json bridge_bytes(std::vector<std::uint8_t> bytes) {
  return nlohmann::json::binary(std::move(bytes), kBridgeBytesSubtype);
}

bool is_bridge_bytes(const nlohmann::json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kBridgeBytesSubtype;
}

Result<BinaryCall> parse_binary_call(std::string_view body) {
  const auto line = body.find('\n');
  nlohmann::json head = nlohmann::json::parse(body.substr(0, line), nullptr, false);
  if (!head.is_object() || !head.contains("cmd") || !head["cmd"].is_string())
    return fail(std::string("a call must name its command"));
  BinaryCall call;
  call.command = head["cmd"].get<std::string>();
  call.args = head.contains("args") ? std::move(head["args"]) : nlohmann::json();
  if (head.contains("bytes") && head["bytes"].is_string() && line != std::string_view::npos) {
    if (!call.args.is_object()) call.args = nlohmann::json::object();
    const auto* first = reinterpret_cast<const std::uint8_t*>(body.data() + line + 1);
    call.args[head["bytes"].get<std::string>()] =
        bridge_bytes(std::vector<std::uint8_t>(first, first + (body.size() - line - 1)));
  }
  return call;
}

}  // namespace brinewell::host
