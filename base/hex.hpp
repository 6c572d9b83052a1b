#pragma once
// Hexadecimal digits, for the digests, ids, escapes and file names every module writes and reads.
#include <string>

namespace brinewell::hex {

inline constexpr char lower_digits[] = "0123456789abcdef";
inline constexpr char upper_digits[] = "0123456789ABCDEF";

// Appends the byte as two digits, the high one first.
inline void append_byte(std::string& out, unsigned char byte, const char* digits = lower_digits) {
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xF]);
}

// The value of one hex digit of either case, or -1 for any other character.
inline int value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace brinewell::hex
