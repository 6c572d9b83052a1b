// The e-mail check, on its own and through the real dispatcher: a malformed address is answered
// with an error reply and one line on the error stream, and the application keeps running.
#include <gtest/gtest.h>

#include "src/chat/validate_email.hpp"
#include "tests/support/call_harness.hpp"

namespace brinewell::chat {
namespace {

struct EmailCase {
  std::string email;
  std::string local_part;  // empty: refused
  std::string reason;
};

// Only the first `@` divides the address: `a@b@c` gives `a` with the domain `b@c`, and `a@@`
// passes because its domain is `@`. The local part is tested before the domain, so a lone `@` is
// reported as an empty local part. Spaces, newlines and letter case are kept as given.
const EmailCase email_cases[] = {
    {"", "", "Email must contain '@'"},
    {"ana", "", "Email must contain '@'"},
    {"@", "", "Local part is empty"},
    {"@x", "", "Local part is empty"},
    {"@@", "", "Local part is empty"},
    {"a@", "", "Domain part is empty"},
    {"a@b@c", "a", ""},
    {"a@@", "a", ""},
    {" ana@x", " ana", ""},
    {"ana@x\n", "ana", ""},
    {"\xC3\xA9@x", "\xC3\xA9", ""},
    {"Ab@x", "Ab", ""},
    {"\"a b\".c@d e", "\"a b\".c", ""},
};

TEST(ValidateEmail, SplitsAtTheFirstAtSignOrGivesTheReason) {
  for (const auto& c : email_cases) {
    auto r = validate_email(c.email);
    if (c.local_part.empty()) {
      ASSERT_FALSE(r) << c.email;
      EXPECT_EQ(r.error(), c.reason) << c.email;
    } else {
      ASSERT_TRUE(r) << c.email;
      EXPECT_EQ(*r, c.local_part);
      // Equal pointers show that nothing was copied, so the address must outlive the returned
      // view.
      EXPECT_EQ(r->data(), c.email.data()) << "the local part is a view into the address";
    }
  }
}

TEST(ValidateEmail, MalformedAddressGetsAnErrorReplyAndTheApplicationKeepsRunning) {
  // One application serves all the calls, so a refusal that damaged it would show in a later call
  // or in the window checks at the end.
  auto app = testing::app_with_start_windows();
  for (const auto& c : email_cases) {
    if (!c.local_part.empty()) continue;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto reply = testing::call(app, "create_chatbot_session",
                               {{"api_key", "k"}, {"email", c.email}, {"user_id", "u"}, {"org_id", "o"}});
    // Both captures end before the first check, since a failure message printed while capturing
    // would be swallowed.
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(reply.ok) << c.email;
    EXPECT_EQ(reply.value, "Error: " + c.reason) << c.email;
    EXPECT_EQ(err, "Error: " + c.reason + "\n") << c.email;
    EXPECT_EQ(out, "") << "no request body is printed for " << c.email;
  }
  EXPECT_TRUE(app->has_window("main"));
  EXPECT_TRUE(app->has_window("splashscreen"));
  // A refused address must stop the command before it opens the chat window, while the two windows
  // from the start stay open.
  EXPECT_FALSE(app->has_window("brinewell_chat"));
}

}  // namespace
}  // namespace brinewell::chat
