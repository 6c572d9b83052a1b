#pragma once
// The JSON document of the chat session request. Its entries are written in key order
// ("chatbotid", "email", "name", "properties"; inside: "orgId", "userId"), compact, strings escaped
// as JSON requires and otherwise left as their UTF-8 bytes.
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace brinewell::chat {

struct SessionRequestProperties {
  std::string org_id;   // the organisation's id between apostrophes
  std::string user_id;  // the user's id between apostrophes
};

struct SessionRequestBody {
  std::string chatbotid;
  std::string email;
  std::string name;
  SessionRequestProperties properties;
};

// What stands in the printed line in place of the chat-assistant identifier.
inline constexpr std::string_view chatbot_id_mask = "********";

SessionRequestBody make_session_request_body(std::string_view chatbot_id, std::string_view email,
                                             std::string_view local_part, std::string_view user_id,
                                             std::string_view org_id);

// The body as sent. Fails only for text that is not UTF-8.
Result<std::string> session_request_json(const SessionRequestBody& body);
// The same text with the identifier masked, as printed on the standard output.
Result<std::string> masked_session_request_json(const SessionRequestBody& body);

}  // namespace brinewell::chat
