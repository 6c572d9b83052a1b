#pragma once
// UTF-8 as every module reads and writes it: checking, decoding, encoding and the replacement
// rule. Well-formed means no overlong forms, no surrogates and nothing above U+10FFFF. Written
// here because the standard library has no UTF-8 validator; it depends on nothing but it.
#include <cstddef>
#include <string>
#include <string_view>

namespace brinewell::utf8 {

// U+FFFD REPLACEMENT CHARACTER.
inline constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence that starts at text[i] (1 for ASCII), or 0 when none does.
std::size_t sequence_length(std::string_view text, std::size_t i);

// Checks eight ASCII bytes at a time: read files of gigabytes pass through here.
bool is_valid(std::string_view text);

// The code point of one well-formed sequence of 1 to 4 bytes.
char32_t decode(std::string_view sequence);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append(std::string& out, char32_t code_point);

// The text with one U+FFFD in place of each maximal ill-formed subsequence (the Unicode
// standard's recommended practice, as the Encoding Standard's UTF-8 decoder applies it). Bodies
// that came over HTTP are shown this way, as a browser would show them.
std::string lossy(std::string_view bytes);

// The text with one U+FFFD in place of each byte that starts no well-formed sequence, so a cut
// sequence gives one U+FFFD per byte. Paths and other texts of the local system are shown this
// way in the commands' messages and replies.
std::string lossy_each_byte(std::string_view bytes);

}  // namespace brinewell::utf8
