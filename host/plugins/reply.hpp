#pragma once
// How plug-in commands answer: a JSON value resolves the page's call, an error text rejects it.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/core/invoke.hpp"
#include "host/core/task.hpp"
#include "host/result.hpp"

namespace brinewell::host::plugins {

using Json = nlohmann::json;
using Reply = Result<Json>;

// Texts that are not valid UTF-8 (file names, file contents) are written with replacement
// characters rather than failing the reply.
std::string json_text(const Json& value);

// A binary value (Json::binary) resolves with raw bytes where the call can take them.
void settle(const Resolver& resolver, Reply reply);

// Runs `body` on the async runtime and settles the call with its reply.
void in_background(InvokeRequest&& request, std::function<Reply(const InvokeRequest&)> body);
// The same for a body that waits on the network: it is suspended while it waits, and its worker
// serves other calls meanwhile. `body` is given the request, which lives until the call settles.
void in_background_waiting(InvokeRequest&& request, std::function<Task<Reply>(const InvokeRequest&)> body);

// Reading the page's arguments. Missing or mistyped arguments give a clear error naming them.
const Json& options_of(const Json& args);
Result<std::string> text_arg(const Json& args, std::string_view key);
std::optional<std::string> optional_text(const Json& object, std::string_view key);
bool flag(const Json& object, std::string_view key, bool fallback = false);
Result<std::uint64_t> unsigned_arg(const Json& args, std::string_view key);

}  // namespace brinewell::host::plugins
