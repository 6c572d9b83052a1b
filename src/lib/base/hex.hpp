#pragma once
// Hexadecimal digits, for the digests, ids, escapes and file names every module writes.
#include <string>

namespace brinewell::hex {

inline constexpr char lower_digits[] = "0123456789abcdef";
inline constexpr char upper_digits[] = "0123456789ABCDEF";

// Appends the byte as two digits, the high one first.
inline void append_byte(std::string& out, unsigned char byte, const char* digits = lower_digits) {
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xF]);
}

}  // namespace brinewell::hex
