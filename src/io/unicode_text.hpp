#pragma once
// UTF-8 checks and Unicode white space for the read files. Written here because the standard
// library has neither a UTF-8 validator nor the Unicode White_Space property, and these run on
// every line of files of gigabytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace brinewell::io {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property (tab, line feed, vertical tab, form feed, carriage return,
// blank, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t c);

// Byte length of the white space character that starts at text[i] (0 when there is none).
// The text must be valid UTF-8.
std::size_t space_length_at(std::string_view text, std::size_t i);

// Trimming of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace brinewell::io
