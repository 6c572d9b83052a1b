// The body of a call on the bridge's binary path.
#include <gtest/gtest.h>

#include "host/core/binary_call.hpp"
#include "host/core/call_text.hpp"

namespace {

using brinewell::host::parse_binary_call;
using brinewell::host::parse_part_request;

// A body is one line of JSON, a newline, then raw bytes. The "bytes" member names the argument
// that receives them, here replacing the null given for "data".
TEST(BinaryCall, TheBytesAfterTheFirstLineBecomeTheNamedArgument) {
  // The length is given because of the zero byte. 0xff is never valid in UTF-8, so these bytes
  // would not pass if they were read as JSON text.
  const std::string bytes("\n\0\xff{", 4);  // a newline inside the bytes is theirs
  auto call = parse_binary_call(R"({"cmd":"plugin:fs|write_file","args":{"path":"/x","data":null},"bytes":"data"})"
                                "\n" +
                                bytes);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "plugin:fs|write_file");
  EXPECT_EQ(call->args["path"], "/x");
  ASSERT_TRUE(call->args["data"].is_binary());
  EXPECT_EQ(std::string(call->args["data"].get_binary().begin(), call->args["data"].get_binary().end()), bytes);

  // With no "bytes" member the arguments stay exactly as sent, with nothing added.
  auto plain = parse_binary_call(R"({"cmd":"plugin:fs|read_file","args":{"path":"/x"}})"
                                 "\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->args, nlohmann::json({{"path", "/x"}}));
  // Null arguments become an object when "bytes" names one, and nothing after the newline gives an
  // empty binary value, not a missing one.
  auto empty = parse_binary_call(R"({"cmd":"c","args":null,"bytes":"data"})"
                                 "\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->args["data"].get_binary().empty());
}

TEST(BinaryCall, ABodyThatNamesNoCommandIsRefused) {
  // In order: nothing, an empty first line, a line that is not JSON, a command that is a number,
  // and an array instead of an object. All five get the same error.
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
  // The order of the members does not matter, and the newline at the end is optional.
  auto drop = parse_part_request(R"({"drop":true,"part":"abc"})"
                                 "\n");
  ASSERT_TRUE(drop);
  EXPECT_TRUE(drop->drop);
  // A body with a "cmd" is not a part request even when it also has a "part", and the part's id
  // must be a string.
  for (std::string body : {std::string(R"({"cmd":"c","part":"abc"})"), std::string(R"({"part":1})"), std::string("{}"),
                           std::string("no json"), std::string()})
    EXPECT_FALSE(parse_part_request(body)) << body;
  auto call = parse_binary_call(R"({"cmd":"c","args":{},"parts":true})"
                                "\n");
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->in_parts);
  // Only a boolean asks for parts: the text "yes" leaves the flag false, and the call itself still
  // parses.
  EXPECT_FALSE(parse_binary_call(R"({"cmd":"c","parts":"yes"})")->in_parts);
}

// Writes all the openers, then all the closers: nested(2) is [[]]. With {"a": as the opener the
// innermost object has no value, so that text is not valid JSON and can only get the depth refusal
// if depth is checked before parsing.
std::string nested(std::size_t levels, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(CallText, ACallNestedDeeperThanTheLimitIsRefusedBeforeItIsRead) {
  using brinewell::host::kCallDepthLimit;
  using brinewell::host::nests_deeper_than;
  // The number is written out, so a new limit in the message has to be changed here too.
  const std::string refusal = "a call must not nest more than 512 levels deep";
  // Each args text is wrapped in a call object, which adds one level: 511 levels inside make 512
  // and pass, 512 make 513 and are refused. In the last row the four closers bring the count to
  // zero, and the 600 openers then take it to 600.
  struct Case {
    std::string args;
    bool refused;
  } cases[] = {
      {nested(kCallDepthLimit - 1), false},  // the call's own object is one more level
      {nested(kCallDepthLimit), true},
      {nested(200'000), true},
      {nested(100'000, "{\"a\":", "}"), true},
      // Brackets inside strings, escaped quotes among them, do not count.
      {"[\"" + nested(2'000) + "\\\"[[[\"]", false},
      // Unclosed text is counted as far as it goes; a lone closing bracket does not go below zero.
      {"]]]]" + std::string(600, '['), true},
  };
  for (const auto& c : cases) {
    const std::string call = R"({"cmd":"c","args":)" + c.args + "}";
    // Only the first 40 characters go into a failure message, as the longest args text has
    // 600,000.
    EXPECT_EQ(nests_deeper_than(call, kCallDepthLimit), c.refused) << c.args.substr(0, 40);
    EXPECT_EQ(brinewell::host::depth_refusal(call).value_or(""), c.refused ? refusal : "");
    EXPECT_EQ(brinewell::host::parse_call(call).is_discarded(), c.refused || c.args.starts_with("]"));
    auto binary = parse_binary_call(call + "\n");
    // An empty string stands for a call that parsed. The depth refusal comes before the complaint
    // about a missing command, so a text that is both too deep and malformed reports its depth.
    EXPECT_EQ(binary ? std::string() : binary.error(), c.refused                 ? refusal
                                                       : c.args.starts_with("]") ? "a call must name its command"
                                                                                 : "");
    if (c.refused) {
      // The same nesting under an extra member of a part request yields no request; this parser
      // gives no reason to compare.
      EXPECT_FALSE(parse_part_request(R"({"part":"p","x":)" + c.args + "}"));
    }
  }
  // A bytes argument after the first line is never counted.
  auto bytes = parse_binary_call(R"({"cmd":"c","args":{},"bytes":"data"})"
                                 "\n" +
                                 nested(10'000));
  EXPECT_TRUE(bytes);
}

}  // namespace
