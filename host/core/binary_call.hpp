#pragma once
// The body of a call on the bridge's binary path: one JSON line {"cmd":..,"args":..,"bytes":KEY}
// followed by raw bytes, which become the argument KEY (a binary JSON value). With "parts":true
// the reply is kept (host/core/reply_parts.hpp) and the page takes it in parts, each by a body
// {"part":ID} (or lets it go with {"part":ID,"drop":true}). Both transports read it the same way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/reply_parts.hpp"
#include "host/result.hpp"

namespace brinewell::host {

struct BinaryCall {
  std::string command;
  nlohmann::json args;
  bool in_parts = false;  // the page takes a successful reply in parts
};

// A request for the next part of a kept reply.
struct PartRequest {
  std::string id;
  bool drop = false;
};

// Bytes read from the binary path carry this subtype. A binary value without it is a text that
// was not valid Unicode (host/core/call_text.hpp) and holds no bytes of the page's.
inline constexpr std::uint8_t kBridgeBytesSubtype = 0x62;

nlohmann::json bridge_bytes(std::vector<std::uint8_t> bytes);
bool is_bridge_bytes(const nlohmann::json& value);

// The error is the reply text for a call that names no command.
Result<BinaryCall> parse_binary_call(std::string_view body);

// The request when `body` asks for a part, nothing when it is a call.
std::optional<PartRequest> parse_part_request(std::string_view body);

// The answer to a call that takes its reply in parts: a rejection is the usual envelope, a
// successful reply is kept for `window` and answered with {"parts":ID,"size":BYTES}.
std::string parts_envelope(ReplyParts& parts, std::string window, bool ok, std::string json);
// The same for a reply made while it is sent: its size is not known ("size" is null).
std::string parts_envelope(ReplyParts& parts, std::string window, ReplySourcePtr source);

// The answer to a part request: the part's bytes (empty once all was taken), or, with `bytes`
// false, the envelope of the refusal. It may take as long as a source takes to make the part: the
// transports call it off their main loop.
struct PartAnswer {
  bool bytes = true;
  std::string body;
};
PartAnswer answer_part_request(ReplyParts& parts, std::string_view window, const PartRequest& request);

}  // namespace brinewell::host
