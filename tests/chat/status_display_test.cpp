/*
 * Checks that a status code is shown as its number and a reason from a fixed table, and that a
 * code without an entry keeps its number before a placeholder text.
 */
#include <gtest/gtest.h>

#include "src/chat/status_display.hpp"

namespace brinewell::chat {
namespace {

TEST(StatusDisplay, UsesTheFixedReasonTable) {
  EXPECT_EQ(status_display(401), "401 Unauthorized");
  EXPECT_EQ(status_display(203), "203 Non Authoritative Information");
  EXPECT_EQ(status_display(413), "413 Payload Too Large");
  EXPECT_EQ(status_display(418), "418 I'm a teapot");
  EXPECT_EQ(status_display(511), "511 Network Authentication Required");
  for (long unknown : {103L, 199L, 299L, 306L, 599L})
    EXPECT_EQ(status_display(unknown), std::to_string(unknown) + " <unknown status code>");
}

}  // namespace
}  // namespace brinewell::chat
