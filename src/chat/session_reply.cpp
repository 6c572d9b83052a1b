/*
 * Turns a received reply into either a session record or one error text. The description line is
 * printed before any test, so a refused reply shows on the standard output too. The status is
 * judged first, then whether the body came whole, and only then is the body parsed.
 */
#include "src/chat/session_reply.hpp"

#include "src/chat/body_text.hpp"
#include "src/chat/console.hpp"
#include "src/chat/status_display.hpp"
#include "src/lib/entry_points.hpp"

namespace brinewell::chat {

std::string describe_response(const SessionResponse& response) {
  std::string out =
      "Response { url: " + json_string(response.url) + ", status: " + std::to_string(response.status) + ", headers: {";
  bool first = true;
  for (const auto& [name, value] : response.headers) {
    // The separator goes before every entry but the first, so an empty list gives "{}" and no
    // comma trails.
    if (!first) out += ", ";
    first = false;
    out += json_string(name) + ": " + json_string(value);
  }
  out += "} }";
  return out;
}

Result<CreateSessionResponse> read_session_reply(const SessionResponse& response) {
  print_line(describe_response(response));
  if (response.status < 200 || response.status > 299) {
    // A body cut short is dropped whole: the error then ends with ": ".
    std::string text;
    if (response.body_complete) {
      const std::string* content_type = response.header("content-type");
      text = decode_body_text(response.body, content_type ? *content_type : std::string());
    }
    return fail("API error " + status_display(response.status) + ": " + text);
  }
  // Tested before parsing, so a truncated body is never handed to the parser; body_error, when
  // set, replaces the general wording.
  if (!response.body_complete)
    return fail(
        "JSON parse error: " + (response.body_error.empty() ? "error decoding response body" : response.body_error) +
        " for url (" + response.url + ")");
  auto record = deserialize_create_session_response(response.body);
  if (!record) return fail(std::string("JSON parse error: error decoding response body"));
  return record;
}

}  // namespace brinewell::chat
