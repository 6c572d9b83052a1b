#pragma once
// The body of a call on the bridge's binary path: one JSON line {"cmd":..,"args":..,"bytes":KEY}
// followed by raw bytes, which become the argument KEY (a binary JSON value). Both transports
// read it the same way.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/result.hpp"

namespace brinewell::host {

struct BinaryCall {
  std::string command;
  nlohmann::json args;
};

// The error is the reply text for a call that names no command.
Result<BinaryCall> parse_binary_call(std::string_view body);

}  // namespace brinewell::host
