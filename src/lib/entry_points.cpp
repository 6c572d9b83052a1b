#include "src/lib/entry_points.hpp"

#include "base/utf8.hpp"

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

void invoke_processing_in_parts(host::InvokeRequest request, ArgOrder order, const PartsBody& body) {
  auto args = take_processing_args(request.command, request.args, order);
  if (!args) {
    request.resolver.reject(json_string(args.error()));
    return;
  }
  try {
    auto source = body(request.app, std::move(args).value());
    if (!source) {
      request.resolver.reject(std::move(source).error());
      return;
    }
    request.resolver.resolve_parts(std::move(source).value());
  } catch (const std::bad_alloc&) {
    request.resolver.reject(
        serialize_app_error(AppError::data("not enough memory for the reply of " + request.command)));
  }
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
