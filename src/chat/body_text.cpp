/*
 * Picks one decoder for a body and returns UTF-8. decode_body_text looks at the leading bytes
 * first, then takes the label from charset_of, maps it to an Encoding and runs the matching
 * decoder. Labels outside the built-in lists go to iconv, and lossy UTF-8 is the last resort. The
 * functions share no state, and decode_with_iconv is the one decoder that can report failure, when
 * iconv cannot open the label.
 */
#include "src/chat/body_text.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/utf8.hpp"

namespace brinewell::chat {
namespace {

using utf8::replacement;

// Joins surrogate pairs into one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// U+1F600. Half a pair becomes one replacement character.
std::string decode_utf16(std::string_view s, bool little_endian) {
  std::string out;
  // Reads the bytes at i and i + 1, so the caller must first check that i + 1 is inside the body.
  auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    return static_cast<std::uint32_t>(little_endian ? (b << 8 | a) : (a << 8 | b));
  };
  std::size_t i = 0;
  while (i + 1 < s.size()) {
    const std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
      const std::uint32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // The unit after an unpaired high surrogate has not been consumed, so the next turn decodes it
    // in its own right and no good character is lost.
    if (u >= 0xD800 && u <= 0xDFFF)
      out.append(replacement);
    else
      utf8::append(out, u);
  }
  if (i < s.size()) out.append(replacement);  // an odd byte at the end
  return out;
}

// windows-1252 as the Encoding Standard defines it (also the meaning of latin1, ascii, ...).
std::string decode_windows_1252(std::string_view s) {
  static constexpr std::array<std::uint16_t, 32> high = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(s.size());
  // Only 0x80 to 0x9F need the table: byte 0x80 takes high[0], U+20AC, while 0xE9 is its own code
  // point, U+00E9.
  for (unsigned char c : s) utf8::append(out, c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c);
  return out;
}

// Any other encoding the C library knows; undecodable bytes become U+FFFD one at a time.
bool decode_with_iconv(std::string_view s, const std::string& label, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", label.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  // iconv takes a non-const pointer but does not write to the input.
  char* in = const_cast<char*>(s.data());
  std::size_t in_left = s.size();
  std::array<char, 4096> buf;
  while (in_left > 0) {
    char* o = buf.data();
    std::size_t o_left = buf.size();
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf.data(), static_cast<std::size_t>(o - buf.data()));
    if (r != static_cast<std::size_t>(-1)) break;
    // The output buffer is full and the input is not at fault: the converted part is already in
    // out and in has moved on, so the loop resumes with an empty buffer.
    if (errno == E2BIG) continue;
    out.append(replacement);
    if (errno == EINVAL) break;  // a sequence cut off at the end
    // Steps over the one bad byte, so that decoding can pick up again at the next one and the loop
    // is sure to end.
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_token_char(unsigned char c) {
  return c > 0x20 && c < 0x7F &&
         std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252, Other };

// Compares exactly, so the label must already be trimmed and in lower case. Plain "utf-16" counts
// as little-endian.
Encoding encoding_of_label(const std::string& label) {
  static constexpr std::string_view utf8[] = {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
                                              "x-unicode20utf8"};
  static constexpr std::string_view utf16le[] = {"csunicode",   "iso-10646-ucs-2", "ucs-2",   "unicode",
                                                 "unicodefeff", "utf-16",          "utf-16le"};
  static constexpr std::string_view utf16be[] = {"unicodefffe", "utf-16be"};
  static constexpr std::string_view latin[] = {
      "ansi_x3.4-1968", "ascii",        "cp1252",   "cp819",      "csisolatin1",     "ibm819", "iso-8859-1",
      "iso-ir-100",     "iso8859-1",    "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",     "latin1",
      "us-ascii",       "windows-1252", "x-cp1252"};
  auto in = [&](const auto& list) {
    for (auto l : list)
      if (label == l) return true;
    return false;
  };
  if (in(utf8)) return Encoding::Utf8;
  if (in(utf16le)) return Encoding::Utf16Le;
  if (in(utf16be)) return Encoding::Utf16Be;
  if (in(latin)) return Encoding::Windows1252;
  return Encoding::Other;
}

}  // namespace

// Any syntax error gives an empty result, even after a charset was found: "text/plain;
// charset=utf-8;" fails because no name follows the last semicolon. Parameter names match in any
// case, and the value keeps its own.
std::string charset_of(std::string_view content_type) {
  // type "/" subtype *( OWS ";" OWS name "=" ( token / quoted-string ) )
  std::string_view rest = trim_ows(content_type);
  std::size_t i = 0;
  auto token = [&](std::string_view s, std::size_t& at) {
    const std::size_t from = at;
    while (at < s.size() && is_token_char(static_cast<unsigned char>(s[at]))) ++at;
    return s.substr(from, at - from);
  };
  if (token(rest, i).empty() || i >= rest.size() || rest[i] != '/') return {};
  ++i;
  if (token(rest, i).empty()) return {};
  std::string charset;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i >= rest.size() || rest[i] != ';') return {};
    ++i;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    const std::string name = ascii_lower(token(rest, i));
    if (name.empty() || i >= rest.size() || rest[i] != '=') return {};
    ++i;
    std::string value;
    if (i < rest.size() && rest[i] == '"') {
      ++i;
      while (i < rest.size() && rest[i] != '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value.push_back(rest[i++]);
      }
      if (i >= rest.size()) return {};
      ++i;
    } else {
      value = std::string(token(rest, i));
      if (value.empty()) return {};
    }
    // The first non-empty charset wins; a quoted empty one does not block a later one.
    if (name == "charset" && charset.empty()) charset = value;
  }
  return charset;
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  // The mark itself is cut off before decoding, so it does not show up in the text. substr
  // shortens its count for a body of fewer bytes, so an empty body is fine here.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return utf8::lossy(body.substr(3));
  if (body.substr(0, 2) == "\xFF\xFE") return decode_utf16(body.substr(2), true);
  if (body.substr(0, 2) == "\xFE\xFF") return decode_utf16(body.substr(2), false);
  // A quoted charset may carry blanks at its ends, hence the trim. The view into the temporary
  // string stays valid until ascii_lower has copied it.
  const std::string label = ascii_lower(trim_ows(charset_of(content_type)));
  switch (encoding_of_label(label)) {
    case Encoding::Utf8: return utf8::lossy(body);
    case Encoding::Utf16Le: return decode_utf16(body, true);
    case Encoding::Utf16Be: return decode_utf16(body, false);
    case Encoding::Windows1252: return decode_windows_1252(body);
    case Encoding::Other: break;
  }
  std::string out;
  if (!label.empty() && decode_with_iconv(body, label, out)) return out;
  return utf8::lossy(body);  // no charset, or one that names no encoding we know
}

}  // namespace brinewell::chat
