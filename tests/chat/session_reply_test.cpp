// The status test on responses that a real server cannot send over HTTP/1.1 (a final 1xx).
#include <gtest/gtest.h>

#include "src/chat/session_reply.hpp"

namespace brinewell::chat {
namespace {

// The second header value contains a double quote so that the printed form has something to
// escape.
SessionResponse response(long status, std::string body) {
  SessionResponse r;
  r.url = "https://chat.example/api/chatbot/v2/session";
  r.status = status;
  r.headers = {{"content-type", "text/plain"}, {"x-a", "1\"2"}};
  r.body = std::move(body);
  return r;
}

// 199 lies just below the success range and 299 at its top; 200 with an empty body passes the
// status test and fails later, in decoding.
TEST(SessionReply, OnlyThe2xxRangeIsSuccess) {
  ::testing::internal::CaptureStdout();
  auto a = read_session_reply(response(199, "b"));
  auto b = read_session_reply(response(299, R"({"url":"u"})"));
  auto c = read_session_reply(response(200, ""));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "API error 199 <unknown status code>: b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->url, "u");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "JSON parse error: error decoding response body");
  // Only the first printed line, that of the 199 reply, is compared. If the output had no newline,
  // npos + 1 would wrap to 0 and the check would fail on an empty string.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "Response { url: \"https://chat.example/api/chatbot/v2/session\", status: 199, headers: "
            "{\"content-type\": \"text/plain\", \"x-a\": \"1\\\"2\"} }\n");
}

}  // namespace
}  // namespace brinewell::chat
