#pragma once
// Reading the JSON text of one page call. A string that is not valid Unicode (a lone surrogate
// escape, bytes that are not UTF-8) does not make the whole call unreadable: it is read as a
// binary value, so the command that takes it can say which of its keys holds bad text.
#include <string_view>

#include <nlohmann/json.hpp>

namespace brinewell::host {

// The call, or a discarded value when the text is no JSON at all.
nlohmann::json parse_call(std::string_view text);

}  // namespace brinewell::host
