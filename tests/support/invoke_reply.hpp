#pragma once
// The reply line in what the invoke tool printed: {"ok": ...} or {"err": ...}; null when there is
// none (the process ended before it replied).
#include <string_view>

#include <nlohmann/json.hpp>

namespace brinewell::testing {

inline nlohmann::ordered_json invoke_reply(std::string_view out) {
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string_view::npos) end = out.size();
    std::string_view line = out.substr(start, end - start);
    if (line.starts_with("{\"ok\":") || line.starts_with("{\"err\":")) return nlohmann::ordered_json::parse(line);
    start = end + 1;
  }
  return nullptr;
}

}  // namespace brinewell::testing
