/*
 * Builds the session request's JSON in two steps: plain values are copied into a record, then the
 * record is written out as text. The sent and the printed form share one writer and differ only in
 * the chatbotid value passed to it, so a field added there appears in both. The apostrophes around
 * the two ids are added in the first step and are part of the values by the time they are written.
 */
#include "src/chat/session_request_body.hpp"

#include "src/lib/json_writer.hpp"

namespace brinewell::chat {
namespace {

// Nothing inside the id is escaped: abc becomes 'abc', and an empty id becomes two apostrophes.
std::string quoted(std::string_view id) {
  std::string out;
  out.reserve(id.size() + 2);
  out.push_back('\'');
  out.append(id);
  out.push_back('\'');
  return out;
}

Result<std::string> write_body(const SessionRequestBody& body, std::string_view chatbotid) {
  std::string out;
  JsonWriter w(out);
  w.begin_object()
      .field("chatbotid", chatbotid)
      .field("email", body.email)
      .field("name", body.name)
      .key("properties")
      .begin_object()
      .field("orgId", body.properties.org_id)
      .field("userId", body.properties.user_id)
      .end_object()
      .end_object();
  // Checked once, after the whole chain; on an error the text gathered in `out` is discarded.
  if (!w.ok()) return fail(*w.error());
  return out;
}

}  // namespace

SessionRequestBody make_session_request_body(std::string_view chatbot_id, std::string_view email,
                                             std::string_view local_part, std::string_view user_id,
                                             std::string_view org_id) {
  SessionRequestBody body;
  body.chatbotid = std::string(chatbot_id);
  body.email = std::string(email);
  body.name = std::string(local_part);
  body.properties.user_id = quoted(user_id);
  body.properties.org_id = quoted(org_id);
  return body;
}

Result<std::string> session_request_json(const SessionRequestBody& body) { return write_body(body, body.chatbotid); }

Result<std::string> masked_session_request_json(const SessionRequestBody& body) {
  return write_body(body, chatbot_id_mask);
}

}  // namespace brinewell::chat
