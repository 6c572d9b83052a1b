#pragma once
// Reading the JSON text of one page call. A string that is not valid Unicode (a lone surrogate
// escape, bytes that are not UTF-8) does not make the whole call unreadable: it is read as a
// binary value, so the command that takes it can say which of its keys holds bad text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brinewell::host {

// How deep a call's arguments may nest. Copying and writing a JSON value recurses once per level,
// so a page that nests deeper is refused before its text becomes a value.
inline constexpr std::size_t kCallDepthLimit = 512;

// True when the JSON text opens more than `levels` arrays or objects inside one another. Brackets
// inside strings do not count; the text need not be valid JSON.
bool nests_deeper_than(std::string_view text, std::size_t levels);

// The refusal of a call that nests deeper than kCallDepthLimit (its text, not yet JSON), or
// nothing.
std::optional<std::string> depth_refusal(std::string_view text);

// The call, or a discarded value when the text is no JSON at all or nests too deep.
nlohmann::json parse_call(std::string_view text);

}  // namespace brinewell::host
