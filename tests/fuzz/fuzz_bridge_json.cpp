// The bridge's reading of a page's call from arbitrary bytes (deep, wide, text that is not UTF-8):
// a call that is read is copied and written again as the host does with its arguments and an
// event's payload; nothing may crash or recurse without bound.
#include <cstdint>
#include <string_view>

#include "host/core/binary_call.hpp"
#include "host/core/call_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace brinewell::host;
  const bool deep = depth_refusal(text).has_value();
  nlohmann::json call = parse_call(text);
  if (deep && !call.is_discarded()) __builtin_trap();
  if (call.is_object() && call.contains("args")) {
    const nlohmann::json args = call["args"];
    (void)args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (auto binary = parse_binary_call(text)) {
    const nlohmann::json args = binary->args;
    (void)args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  (void)parse_part_request(text);
  return 0;
}
