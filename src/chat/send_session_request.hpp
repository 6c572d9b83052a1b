#pragma once
// The session request to the chat service: one POST with four headers and the JSON body, on the
// process's network reactor with connections of this call's own. The calling task is suspended
// while the request is in flight.
//
// Redirects are followed here rather than by libcurl, because libcurl neither drops the body's
// headers on 301/302/303 nor counts a chain the way the command needs: at most nine in a row,
// 301/302/303 repeated as a GET without body, 307/308 as the same POST, and Authorization left out
// once a redirect changes scheme, host or port. A redirect that leaves https is refused: neither
// the body nor the key is ever sent in plain text.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core/task.hpp"
#include "host/result.hpp"
#include "src/chat/chat_settings.hpp"

namespace brinewell::host {
class Runtime;
}

namespace brinewell::chat {

inline constexpr std::string_view session_path = "/api/chatbot/v2/session";

// A session record is a few hundred bytes; a reply body beyond this is not read to its end.
inline constexpr std::size_t max_reply_body = std::size_t{1} << 20;

struct SessionResponse {
  std::string url;  // the address that answered
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in the order received
  std::string body;
  bool body_complete = true;  // false when the connection failed while the body was being read
  std::string body_error;     // why the body was not read to its end, where the client knows more

  // The first header of that name (lower case), or nothing.
  const std::string* header(std::string_view name) const;
};

// Sends the request; fails with the client's text ("builder error", "error sending request for
// url (...)", "error following redirect for url (...)"), never with the underlying cause. A
// request that cannot be built fails without suspending. Waiting tasks resume on `runtime`.
host::Task<Result<SessionResponse>> send_session_request(host::Runtime& runtime, ChatSettings settings,
                                                         std::string api_key, Result<std::string> body_json);

}  // namespace brinewell::chat
