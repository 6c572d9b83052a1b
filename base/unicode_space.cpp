/*
 * Finds white space by comparing encoded bytes, forwards from an index or backwards from an end,
 * and trims by repeating those steps until one gives 0. Trimming returns views into the caller's
 * text, so nothing is copied.
 */
#include "base/unicode_space.hpp"

namespace brinewell::unicode {
namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The two- and three-byte white space characters by their bytes.
bool is_space2(unsigned char a, unsigned char b) { return a == 0xC2 && (b == 0x85 || b == 0xA0); }
bool is_space3(unsigned char a, unsigned char b, unsigned char c) {
  if (a == 0xE1) return b == 0x9A && c == 0x80;  // U+1680
  if (a == 0xE2 && b == 0x80) return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF;
  if (a == 0xE2) return b == 0x81 && c == 0x9F;  // U+205F
  return a == 0xE3 && b == 0x80 && c == 0x80;    // U+3000
}

}  // namespace

// Needs i <= text.size(), or the unsigned count of bytes left would wrap.
std::size_t space_length_at(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const std::size_t left = text.size() - i;
  if (left == 0) return 0;
  if (is_ascii_space(at(0))) return 1;
  if (left >= 2 && is_space2(at(0), at(1))) return 2;
  if (left >= 3 && is_space3(at(0), at(1), at(2))) return 3;
  return 0;
}

std::size_t space_length_before(std::string_view text, std::size_t end) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (end == 0) return 0;
  // Going backwards needs no search for a lead byte, because the longer patterns include it: for
  // E2 80 83 the one- and two-byte tests fail and the last gives 3.
  if (is_ascii_space(at(end - 1))) return 1;
  if (end >= 2 && is_space2(at(end - 2), at(end - 1))) return 2;
  if (end >= 3 && is_space3(at(end - 3), at(end - 2), at(end - 1))) return 3;
  return 0;
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (std::size_t w = space_length_before(text, end)) end -= w;
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  // With the end cut first, text of white space alone is already empty here.
  text = trim_end(text);
  std::size_t begin = 0;
  while (std::size_t w = space_length_at(text, begin)) begin += w;
  return text.substr(begin);
}

}  // namespace brinewell::unicode
