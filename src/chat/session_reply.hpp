#pragma once
// The chat service's response: one diagnostic line on the standard output, then the status test.
// A success status yields the reply record; any other ends with "API error " and the service's text.
#include <string>

#include "host/result.hpp"
#include "src/chat/create_session_response.hpp"
#include "src/chat/send_session_request.hpp"

namespace brinewell::chat {

// Response { url: "...", status: 200, headers: {"name": "value", ...} }
std::string describe_response(const SessionResponse& response);

// The record of a 2xx reply, or the command's error text ("API error ...", "JSON parse error: ...").
// Prints the description of the response first.
Result<CreateSessionResponse> read_session_reply(const SessionResponse& response);

}  // namespace brinewell::chat
