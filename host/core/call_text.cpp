#include "host/core/call_text.hpp"

#include <random>
#include <string>
#include <vector>

namespace brinewell::host {
namespace {

// End of the string token that starts at text[i] (a double quote): the index of its closing
// quote, or the text's size when it is not closed.
std::size_t string_end(std::string_view text, std::size_t i) {
  for (std::size_t j = i + 1; j < text.size(); ++j) {
    if (text[j] == '\\')
      ++j;
    else if (text[j] == '"')
      return j;
  }
  return text.size();
}

std::string random_marker() {
  std::random_device rd;
  std::string out = "\\u0000bad-text-";
  for (int i = 0; i < 4; ++i) out += std::to_string(rd());
  return out;
}

}  // namespace

bool nests_deeper_than(std::string_view text, std::size_t levels) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
    } else if (c == '[' || c == '{') {
      if (++depth > levels) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::optional<std::string> depth_refusal(std::string_view text) {
  if (!nests_deeper_than(text, kCallDepthLimit)) return std::nullopt;
  return "a call must not nest more than " + std::to_string(kCallDepthLimit) + " levels deep";
}

nlohmann::json parse_call(std::string_view text) {
  if (nests_deeper_than(text, kCallDepthLimit)) return nlohmann::json::value_t::discarded;
  auto call = nlohmann::json::parse(text, nullptr, false);
  if (!call.is_discarded()) return call;

  // Each string token the reader refuses on its own stands in for a marker no page can guess.
  const std::string marker = random_marker();
  std::string fixed;
  fixed.reserve(text.size());
  bool replaced = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') {
      fixed += text[i];
      continue;
    }
    const std::size_t end = string_end(text, i);
    if (end == text.size()) return call;  // not closed: no JSON
    const std::string_view token = text.substr(i, end - i + 1);
    if (nlohmann::json::accept(token)) {
      fixed += token;
    } else {
      fixed += "\"" + marker + "\"";
      replaced = true;
    }
    i = end;
  }
  if (!replaced) return call;
  auto repaired = nlohmann::json::parse(fixed, nullptr, false);
  if (repaired.is_discarded()) return repaired;

  const std::string decoded = nlohmann::json::parse("\"" + marker + "\"").get<std::string>();
  std::vector<nlohmann::json*> todo{&repaired};
  while (!todo.empty()) {
    nlohmann::json* v = todo.back();
    todo.pop_back();
    if (v->is_string() && v->get_ref<const std::string&>() == decoded)
      *v = nlohmann::json::binary({});
    else if (v->is_structured())
      for (auto& child : *v) todo.push_back(&child);
  }
  return repaired;
}

}  // namespace brinewell::host
