#include "src/splashscreen/resource_error.hpp"

#include <cstdint>
#include <cstdio>

#include "base/utf8.hpp"

namespace brinewell {
namespace {

// Decodes one UTF-8 character at `i` and moves past it; a byte that does not start a
// well-formed sequence comes back as U+FFFD and counts one byte.
std::uint32_t next_code_point(const std::string& s, std::size_t& i) {
  const std::size_t len = utf8::sequence_length(s, i);
  if (len == 0) {
    ++i;
    return 0xFFFD;
  }
  const char32_t cp = utf8::decode(std::string_view(s).substr(i, len));
  i += len;
  return cp;
}

// Characters that are shown as \u{..}: controls, separators of lines and paragraphs, and the
// invisible formatting characters.
bool unprintable(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || cp == 0x2028 ||
         cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF ||
         (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF;
}

}  // namespace

std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    std::uint32_t cp = next_code_point(text, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (unprintable(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp == 0xFFFD && i - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80) {
      out += "\xEF\xBF\xBD";  // a byte that is not UTF-8 shows as the replacement character
    } else {
      out.append(text, start, i - start);
    }
  }
  out += '"';
  return out;
}

std::string debug_form(const ResourceError& error) {
  const char* name = error.kind == ResourceError::Kind::PathResolution ? "PathResolution" : "Other";
  return std::string(name) + "(" + debug_quoted(error.message) + ")";
}

}  // namespace brinewell
