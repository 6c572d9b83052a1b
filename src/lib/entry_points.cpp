#include "src/lib/entry_points.hpp"

namespace brinewell {

std::string json_string(std::string_view text) {
  std::string out;
  JsonWriter w(out);
  w.string(text);
  if (!w.ok()) {
    out.clear();
    std::string cleaned;
    for (unsigned char c : text) cleaned.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    JsonWriter(out).string(cleaned);
  }
  return out;
}

void reply_text(const host::Resolver& resolver, const Result<std::string>& result) {
  if (result) resolver.resolve(json_string(result.value()));
  else resolver.reject(json_string(result.error()));
}

void reply_status(const host::Resolver& resolver, const Status<std::string>& result) {
  if (result) resolver.resolve("null");
  else resolver.reject(json_string(result.error()));
}

}  // namespace brinewell
