// The body of a call on the bridge's binary path.
#include <gtest/gtest.h>

#include "host/core/binary_call.hpp"

namespace {

using brinewell::host::parse_binary_call;
using brinewell::host::parse_part_request;

TEST(BinaryCall, TheBytesAfterTheFirstLineBecomeTheNamedArgument) {
  const std::string bytes("\n\0\xff{", 4);  // a newline inside the bytes is theirs
  auto call = parse_binary_call(R"({"cmd":"plugin:fs|write_file","args":{"path":"/x","data":null},"bytes":"data"})"
                                "\n" +
                                bytes);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "plugin:fs|write_file");
  EXPECT_EQ(call->args["path"], "/x");
  ASSERT_TRUE(call->args["data"].is_binary());
  EXPECT_EQ(std::string(call->args["data"].get_binary().begin(), call->args["data"].get_binary().end()), bytes);

  auto plain = parse_binary_call(R"({"cmd":"plugin:fs|read_file","args":{"path":"/x"}})"
                                 "\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->args, nlohmann::json({{"path", "/x"}}));
  auto empty = parse_binary_call(R"({"cmd":"c","args":null,"bytes":"data"})"
                                 "\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->args["data"].get_binary().empty());
}

TEST(BinaryCall, ABodyThatNamesNoCommandIsRefused) {
  for (std::string body : {std::string(), std::string("\n"), std::string("not json\nbytes"),
                           std::string(R"({"cmd":1})"
                                       "\n"),
                           std::string(R"(["cmd"])")}) {
    auto call = parse_binary_call(body);
    ASSERT_FALSE(call) << body;
    EXPECT_EQ(call.error(), "a call must name its command");
  }
}

TEST(BinaryCall, APartRequestNamesItsReplyAndNoCommand) {
  auto part = parse_part_request(R"({"part":"abc"})");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->id, "abc");
  EXPECT_FALSE(part->drop);
  auto drop = parse_part_request(R"({"drop":true,"part":"abc"})"
                                 "\n");
  ASSERT_TRUE(drop);
  EXPECT_TRUE(drop->drop);
  for (std::string body : {std::string(R"({"cmd":"c","part":"abc"})"), std::string(R"({"part":1})"), std::string("{}"),
                           std::string("no json"), std::string()})
    EXPECT_FALSE(parse_part_request(body)) << body;
  auto call = parse_binary_call(R"({"cmd":"c","args":{},"parts":true})"
                                "\n");
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->in_parts);
  EXPECT_FALSE(parse_binary_call(R"({"cmd":"c","parts":"yes"})")->in_parts);
}

}  // namespace
