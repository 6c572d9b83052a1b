// The session request body as sent and as printed.
#include <gtest/gtest.h>

#include "src/chat/session_request_body.hpp"

namespace brinewell::chat {
namespace {

const std::string bot_id = "0123456789abcdef0123456789abcdef";

// `u1` is passed before `o7`, yet `orgId` is written first, so the key order does not follow the
// argument order. The mask is eight asterisks for an identifier of 32 characters and so does not
// show its length.
TEST(SessionRequestBody, PrintedLineMasksTheIdentifierAndKeepsKeyOrder) {
  auto body = make_session_request_body(bot_id, "ana@x.org", "ana", "u1", "o7");
  auto printed = masked_session_request_json(body);
  ASSERT_TRUE(printed);
  EXPECT_EQ(
      *printed,
      R"({"chatbotid":"********","email":"ana@x.org","name":"ana","properties":{"orgId":"'o7'","userId":"'u1'"}})");
  // The same body is written again after the masked print, which shows that masking leaves the
  // body itself unchanged.
  auto sent = session_request_json(body);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, R"({"chatbotid":")" + bot_id +
                       R"(","email":"ana@x.org","name":"ana","properties":{"orgId":"'o7'","userId":"'u1'"}})");
  EXPECT_EQ(printed->find(bot_id), std::string::npos);
}

TEST(SessionRequestBody, ValuesStayUnchangedAndAreEscapedOnlyAsJsonRequires) {
  struct Case {
    // `expected_tail` is the text after the identifier member, which is the same in each case.
    std::string email, local, user_id, org_id, expected_tail;
  };
  const Case cases[] = {
      {"a@b", "a", "", "", R"("email":"a@b","name":"a","properties":{"orgId":"''","userId":"''"}})"},
      {"a@b", "a", "ab'c", "o ", R"("email":"a@b","name":"a","properties":{"orgId":"'o '","userId":"'ab'c'"}})"},
      {"q\"\\@b", "q\"\\", "u\"", "o\\",
       R"("email":"q\"\\@b","name":"q\"\\","properties":{"orgId":"'o\\'","userId":"'u\"'"}})"},
      {" \xC3\xA9/@b\n", " \xC3\xA9/", "\x7F\x01", "\t",
       "\"email\":\" \xC3\xA9/@b\\n\",\"name\":\" \xC3\xA9/\",\"properties\":{\"orgId\":\"'\\t'\",\"userId\":\"'\x7F\\u0001'\"}}"},
  };
  for (const auto& c : cases) {
    auto body = make_session_request_body(bot_id, c.email, c.local, c.user_id, c.org_id);
    EXPECT_EQ(body.email, c.email);
    // The single quotes are part of the value, and an apostrophe inside them is not escaped:
    // `ab'c` becomes `'ab'c'`, and an empty id becomes `''`.
    EXPECT_EQ(body.properties.user_id, "'" + c.user_id + "'");
    auto printed = masked_session_request_json(body);
    ASSERT_TRUE(printed);
    EXPECT_EQ(*printed, R"({"chatbotid":"********",)" + c.expected_tail);
    // The last case has a newline in its address; it must come out as the escape `\n`, or the
    // printed body would spread over two lines.
    EXPECT_EQ(printed->find('\n'), std::string::npos);
  }
}

// The byte FF cannot occur in UTF-8, so the writer has to report failure through its result
// instead of sending broken JSON.
TEST(SessionRequestBody, TextThatIsNotUtf8CannotBeWritten) {
  auto body = make_session_request_body(bot_id, "\xFF@b", "\xFF", "u", "o");
  EXPECT_FALSE(session_request_json(body));
}

}  // namespace
}  // namespace brinewell::chat
