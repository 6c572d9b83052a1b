#pragma once
// The Unicode White_Space property on UTF-8 text, and trimming by it: tab, line feed, vertical
// tab, form feed, carriage return, blank, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000. The standard library has no such property; these run on
// every line of read files of gigabytes, so they match the encoded bytes without decoding.
#include <cstddef>
#include <string_view>

namespace brinewell::unicode {

// Byte length of the white space character that starts at text[i], or 0 when none does.
std::size_t space_length_at(std::string_view text, std::size_t i);
// Byte length of the white space character that ends just before text[end], or 0.
std::size_t space_length_before(std::string_view text, std::size_t end);

// The text without its leading and trailing white space. Meant for well-formed UTF-8; in other
// bytes only the exact encodings of white space characters are taken off.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace brinewell::unicode
