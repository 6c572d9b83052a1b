#include "src/lib/entry_points.hpp"

#include "src/lib/base/utf8.hpp"

namespace brinewell {

std::string json_string(std::string_view text) {
  std::string out;
  JsonWriter w(out);
  w.string(text);
  if (!w.ok()) {
    // Only the bytes that are not UTF-8 (a bad byte in a path, say) are replaced; every other
    // character of the message stays as it is.
    out.clear();
    JsonWriter(out).string(utf8::lossy_each_byte(text));
  }
  return out;
}

void reply_text(const host::Resolver& resolver, const Result<std::string>& result) {
  if (result)
    resolver.resolve(json_string(result.value()));
  else
    resolver.reject(json_string(result.error()));
}

void reply_status(const host::Resolver& resolver, const Status<std::string>& result) {
  if (result)
    resolver.resolve("null");
  else
    resolver.reject(json_string(result.error()));
}

}  // namespace brinewell
