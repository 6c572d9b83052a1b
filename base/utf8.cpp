/*
 * Checks, decodes, encodes and repairs UTF-8 by lead byte and continuation ranges. The strict test
 * for one sequence serves both the validator and the byte-by-byte repair, while the other repair
 * tracks the ranges itself to learn how far a broken sequence got.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace brinewell::utf8 {

// Needs i < text.size(), as the lead byte is read before any length check.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  const std::size_t left = text.size() - i;
  auto cont = [&](std::size_t k) { return (b(i + k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool is_valid(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    while (i + 8 <= n) {
      std::uint64_t word;
      // Copying the bytes lets the word be loaded from any alignment.
      std::memcpy(&word, text.data() + i, 8);
      // A set top bit marks a non-ASCII byte; the single steps below then find which of the eight
      // it is.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < n && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i >= n) break;
    const std::size_t len = sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

char32_t decode(std::string_view s) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  switch (s.size()) {
    case 1: return b(0);
    // The lead byte's marker bits are masked off and each later byte adds six bits: C3 A9 gives 3
    // << 6 | 0x29, which is U+00E9.
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // The reverse of decoding: U+00E9 splits into 3 and 0x29, giving C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // The bytes that may follow the lead byte: the first continuation byte's range is narrower
    // where it would make an overlong form, a surrogate or a value above U+10FFFF.
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      need = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      need = 2, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4)
      need = 3, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    // A stray continuation byte or an impossible lead is replaced alone.
    if (need == 0) {
      out.append(replacement);
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= static_cast<std::size_t>(need); ++k) {
      if (i + k >= s.size()) break;
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < lo || b > hi) break;
      // Only the second byte has a narrowed range; later ones take any continuation byte.
      lo = 0x80, hi = 0xBF;
    }
    if (k > static_cast<std::size_t>(need))
      out.append(s.substr(i, k));
    else
      out.append(replacement);
    // k counts the lead and the bytes accepted, so the byte that broke the sequence is read
    // afresh. E2 82 41 stops at k = 2, giving one replacement and then "A".
    i += k;
  }
  return out;
}

std::string lossy_each_byte(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = sequence_length(s, i);
    // Moving on by one byte makes the rest of a cut sequence fail in turn: E2 82 41 gives two
    // replacements and then "A".
    if (len == 0) {
      out.append(replacement);
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace brinewell::utf8
