#pragma once
// Writing values as C++ source text.
#include <cstdio>
#include <string>
#include <string_view>

namespace brinewell::gen {

// A C++ string literal holding exactly these bytes.
inline std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

inline std::string cpp_bool(bool b) { return b ? "true" : "false"; }

// A double as a C++ literal that reads back to the same value.
inline std::string cpp_double(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  std::string s = buf;
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace brinewell::gen
