#pragma once
// The shapes of the command entry points: take the arguments in the command's order, run the
// body, turn its result into exactly one reply. Each command's entry point is one of these with
// its body filled in.
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "host/core/invoke.hpp"
#include "src/lib/app_error.hpp"
#include "src/lib/json_writer.hpp"
#include "src/lib/processing_args.hpp"
#include "src/lib/processing_result.hpp"

namespace brinewell {

// A text as a JSON string value.
std::string json_string(std::string_view text);

// A processing command: ProcessingArgs in, ProcessingResult or AppError out.
template <class Report>
using ProcessingBody =
    std::function<Result<ProcessingResult<Report>, AppError>(const host::AppHandle&, ProcessingArgs)>;

template <class Report>
void invoke_processing(host::InvokeRequest request, ArgOrder order, const ProcessingBody<Report>& body) {
  auto args = take_processing_args(request.command, request.args, order);
  if (!args) {
    request.resolver.reject(json_string(args.error()));
    return;
  }
  // A body or a reply that needs more memory than there is fails the call alone: the process and
  // every other call go on.
  std::string out;
  try {
    auto result = body(request.app, std::move(args).value());
    if (!result) {
      request.resolver.reject(serialize_app_error(result.error()));
      return;
    }
    JsonWriter w(out);
    write_json(w, std::move(result).value());
    if (!w.ok()) {
      request.resolver.reject(json_string(*w.error()));
      return;
    }
  } catch (const std::bad_alloc&) {
    std::string().swap(out);
    request.resolver.reject(
        serialize_app_error(AppError::data("not enough memory for the reply of " + request.command)));
    return;
  }
  request.resolver.resolve(std::move(out));
}

// A processing command whose reply is made while it is sent: the body gives a source of it, or the
// rejection's JSON text. A reply that is made whole (a transport that takes no parts) and needs
// more memory than there is fails the call alone.
using PartsBody = std::function<Result<host::ReplySourcePtr, std::string>(const host::AppHandle&, ProcessingArgs)>;
void invoke_processing_in_parts(host::InvokeRequest request, ArgOrder order, const PartsBody& body);

// Replies for the commands whose bodies answer with texts: a success text (or nothing, null)
// resolves, an error text rejects; both as JSON strings.
void reply_text(const host::Resolver& resolver, const Result<std::string>& result);
void reply_status(const host::Resolver& resolver, const Status<std::string>& result);

}  // namespace brinewell
