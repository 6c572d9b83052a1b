/*
 * Turns command results into answers for the page and reads the page's arguments. A body given to
 * in_background or in_background_waiting produces a Reply, and settle picks the form it goes out
 * in. The waiting variant keeps request and body in a coroutine frame, so that they survive each
 * suspension.
 */
#include "host/plugins/reply.hpp"

#include "host/core/runtime.hpp"

#include <new>

namespace brinewell::host::plugins {

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void settle(const Resolver& resolver, Reply reply) {
  // The error goes out as a JSON string, so quotes and line breaks in it are escaped.
  if (!reply) return resolver.reject(json_text(Json(reply.error())));
  if (reply->is_binary()) {
    // Bytes go out as bytes where the call's path carries them, else as a list of byte values.
    const auto& bytes = reply->get_binary();
    if (resolver.takes_bytes())
      return resolver.resolve_bytes(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The bytes 1 and 255 become "[1,255]", and no bytes become "[]".
    std::string list = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i) list += ',';
      list += std::to_string(static_cast<unsigned>(bytes[i]));
    }
    return resolver.resolve(list + "]");
  }
  resolver.resolve(json_text(*reply));
}

namespace {

// A command that asks for more memory than there is fails alone: the allocation's failure is its
// error, and the process and every other call go on.
void answer(const InvokeRequest& request, const std::function<Reply(const InvokeRequest&)>& body) {
  // Covers building the reply as well as running the body. Exceptions of other types pass through.
  try {
    settle(request.resolver, body(request));
  } catch (const std::bad_alloc&) {
    settle(request.resolver, fail("not enough memory for " + request.command));
  }
}

}  // namespace

void in_background(InvokeRequest&& request, std::function<Reply(const InvokeRequest&)> body) {
  // Copied out first, because the request is moved into the task below while the application is
  // still needed to spawn it. Without an application the body runs at once on the caller's thread.
  AppHandle app = request.app;
  if (!app) {
    answer(request, body);
    return;
  }
  app->runtime().spawn([request = std::move(request), body = std::move(body)] { answer(request, body); });
}

namespace {

// Both parameters are taken by value so that they live in the coroutine's frame. `body` gets a
// reference to the request and may itself hold captures that its task uses; references here would
// dangle after the first suspension.
Detached settle_when_done(InvokeRequest request, std::function<Task<Reply>(const InvokeRequest&)> body) {
  Reply reply = co_await body(request);
  settle(request.resolver, std::move(reply));
}

}  // namespace

void in_background_waiting(InvokeRequest&& request, std::function<Task<Reply>(const InvokeRequest&)> body) {
  AppHandle app = request.app;
  // Unlike in_background, there is no running in place: a suspended body needs a runtime, so the
  // call is refused.
  if (!app) return settle(request.resolver, fail(std::string("the call has no application to run on")));
  app->runtime().spawn([request = std::move(request), body = std::move(body)]() mutable {
    settle_when_done(std::move(request), std::move(body));
  });
}

const Json& options_of(const Json& args) {
  // Static, so the returned reference stays valid. In the other case it points into `args`, which
  // must outlive its use.
  static const Json empty = Json::object();
  if (args.is_object()) {
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
  }
  return empty;
}

Result<std::string> text_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return fail("invalid arguments: expected an object with `" + std::string(key) + "`");
  auto it = args.find(key);
  // An explicit null counts as missing, not as a wrong type.
  if (it == args.end() || it->is_null()) return fail("invalid arguments: missing `" + std::string(key) + "`");
  if (!it->is_string()) return fail("invalid arguments: `" + std::string(key) + "` must be a text");
  return it->get<std::string>();
}

// A value of the wrong type is treated like an absent one; use text_arg where the page should be
// told.
std::optional<std::string> optional_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool flag(const Json& object, std::string_view key, bool fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

Result<std::uint64_t> unsigned_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return fail("invalid arguments: expected an object with `" + std::string(key) + "`");
  auto it = args.find(key);
  // A JSON integer may be stored as signed or unsigned, so only the signed form is tested for a
  // minus: 5 passes, while -1 and 5.0 are refused.
  if (it == args.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0))
    return fail("invalid arguments: `" + std::string(key) + "` must be a non-negative integer");
  return it->get<std::uint64_t>();
}

}  // namespace brinewell::host::plugins
