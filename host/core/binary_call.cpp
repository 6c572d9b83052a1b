#include "host/core/binary_call.hpp"

#include <cstdint>
#include <vector>

namespace brinewell::host {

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
        nlohmann::json::binary(std::vector<std::uint8_t>(first, first + (body.size() - line - 1)));
  }
  return call;
}

}  // namespace brinewell::host
