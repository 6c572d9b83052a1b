/*
 * Checks, trims and repairs UTF-8 text. sequence_length decides what is well formed, and
 * validation, the forward search for spaces and the repair all rest on it. decode makes no checks
 * of its own, and trimming from the end calls it without validating, so that text must be valid
 * already.
 */
#include "src/io/unicode_text.hpp"

#include <cstdint>
#include <cstring>

namespace brinewell::io {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t sequence_length(const unsigned char* s, std::size_t n, std::size_t i) {
  unsigned char c = s[i];
  std::size_t left = n - i;
  // Continuation bytes have the form 10xxxxxx. Callers compare left first, so s[i + k] stays
  // inside the text.
  auto cont = [&](std::size_t k) { return (s[i + k] & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && s[i + 1] < 0xA0) return 0;   // overlong
    if (c == 0xED && s[i + 1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    // Below F0 90 the value would fit in three bytes; from F4 90 on it would pass U+10FFFF.
    if (c == 0xF0 && s[i + 1] < 0x90) return 0;
    if (c == 0xF4 && s[i + 1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Joins the payload bits, six from each continuation byte: E2 80 89 gives 0x2000 | 0 | 9, which is
// U+2009.
char32_t decode(const unsigned char* s, std::size_t len) {
  switch (len) {
    case 1: return s[0];
    case 2: return (char32_t(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    case 3: return (char32_t(s[0] & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    default:
      return (char32_t(s[0] & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) | (char32_t(s[2] & 0x3F) << 6) |
             (s[3] & 0x3F);
  }
}

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Reads are ASCII almost always: check eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      // A high bit set in any byte means non-ASCII, whatever the byte order; the next loop finds
      // the exact place.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < n && s[i] < 0x80) ++i;
    if (i >= n) break;
    std::size_t len = sequence_length(s, n, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  if (c < 0x80) return is_ascii_space(static_cast<unsigned char>(c));
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t space_length_at(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  if (s[i] < 0x80) return is_ascii_space(s[i]) ? 1 : 0;
  std::size_t len = sequence_length(s, text.size(), i);
  if (len == 0) return 0;
  return is_unicode_space(decode(s + i, len)) ? len : 0;
}

std::string_view trim_unicode_space_end(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t end = text.size();
  while (end > 0) {
    if (s[end - 1] < 0x80) {
      if (!is_ascii_space(s[end - 1])) break;
      --end;
      continue;
    }
    // Step back to the lead byte of the last character.
    std::size_t start = end - 1;
    while (start > 0 && (s[start] & 0xC0) == 0x80 && end - start < 4) --start;
    // With E3 80 80 at the end, start has moved back two bytes and decode gives U+3000, so all
    // three bytes go.
    if (!is_unicode_space(decode(s + start, end - start))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = space_length_at(text, start);
    if (len == 0) break;
    // Moves by whole characters, so the cut below never splits one.
    start += len;
  }
  return trim_unicode_space_end(text.substr(start));
}

std::string lossy_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = sequence_length(s, bytes.size(), i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a broken sequence can give several marks: E2 80 before "A"
      // becomes two U+FFFD, then "A".
      ++i;
      continue;
    }
    out.append(bytes.data() + i, len);
    i += len;
  }
  return out;
}

}  // namespace brinewell::io
