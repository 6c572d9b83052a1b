#pragma once
// UTF-8 validation and Unicode white-space trimming for the engine's text files. Written by hand:
// they are a few lines and must match the standard's definitions exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brinewell::classifier::text {

inline bool is_valid_utf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // ASCII fast path, eight bytes at a time
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t j = 2; j < len; ++j)
      if ((s[i + j] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

inline bool is_valid_utf8(std::string_view v) {
  return is_valid_utf8(reinterpret_cast<const unsigned char*>(v.data()), v.size());
}

// Length in bytes of a Unicode White_Space character that ends at position end (exclusive), or 0.
inline std::size_t whitespace_suffix(std::string_view v, std::size_t end) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(v[i]); };
  if (end == 0) return 0;
  unsigned char c = at(end - 1);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (end >= 2 && at(end - 2) == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;
  if (end >= 3) {
    unsigned char a = at(end - 3), b = at(end - 2);
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;                // U+1680
    if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF))
      return 3;                                                        // U+2000..200A, 2028, 2029, 202F
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;                // U+205F
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;                // U+3000
  }
  return 0;
}

// Same for a character starting at position begin.
inline std::size_t whitespace_prefix(std::string_view v, std::size_t begin) {
  auto left = v.size() - begin;
  if (left == 0) return 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(v[begin + i]); };
  unsigned char c = at(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (left >= 2 && c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (left >= 3) {
    unsigned char b = at(1), d = at(2);
    if (c == 0xE1 && b == 0x9A && d == 0x80) return 3;
    if (c == 0xE2 && b == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
    if (c == 0xE2 && b == 0x81 && d == 0x9F) return 3;
    if (c == 0xE3 && b == 0x80 && d == 0x80) return 3;
  }
  return 0;
}

// Trims white space as Unicode defines it; v must be valid UTF-8.
inline std::string_view trim_end(std::string_view v) {
  std::size_t end = v.size();
  while (std::size_t w = whitespace_suffix(v, end)) end -= w;
  return v.substr(0, end);
}
inline std::string_view trim(std::string_view v) {
  v = trim_end(v);
  std::size_t begin = 0;
  while (std::size_t w = whitespace_prefix(v, begin)) begin += w;
  return v.substr(begin);
}

}  // namespace brinewell::classifier::text
