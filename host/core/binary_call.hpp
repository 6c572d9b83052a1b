#pragma once
// The body of a call on the bridge's binary path: one JSON line {"cmd":..,"args":..,"bytes":KEY}
// followed by raw bytes, which become the argument KEY (a binary JSON value). Both transports
// read it the same way.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/result.hpp"

namespace brinewell::host {

struct BinaryCall {
  std::string command;
  nlohmann::json args;
};

// Bytes read from the binary path carry this subtype. A binary value without it is a text that
// was not valid Unicode (host/core/call_text.hpp) and holds no bytes of the page's.
inline constexpr std::uint8_t kBridgeBytesSubtype = 0x62;

nlohmann::json bridge_bytes(std::vector<std::uint8_t> bytes);
bool is_bridge_bytes(const nlohmann::json& value);

// The error is the reply text for a call that names no command.
Result<BinaryCall> parse_binary_call(std::string_view body);

}  // namespace brinewell::host
