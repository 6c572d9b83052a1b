// Reading the chat service's reply body into the record.
#include <gtest/gtest.h>

#include <optional>

#include "src/chat/create_session_response.hpp"

namespace brinewell::chat {
namespace {

// An engaged `url` that holds an empty string is still a success, so the outcomes are told apart
// by whether the optional has a value, not by its text.
struct ReplyCase {
  std::string body;
  std::optional<std::string> url;  // nothing: refused
};

TEST(CreateSessionResponse, AcceptsTheRecordInBothFormsAndRefusesEverythingElse) {
  // These 10,000 nested arrays become the value of a skipped member, so skipping has to cope with
  // that depth without running out of stack or stopping at a lower nesting limit.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  const ReplyCase cases[] = {
      {R"({"url":"https://c.example/s/1"})", "https://c.example/s/1"},
      {"\r\n {\"url\" : \"a\" }\r\n\t", "a"},
      {R"({"url":"\/x\u0041\ud83d\ude00"})", "/xA\xF0\x9F\x98\x80"},
      {R"({"a":1,"b":null,"c":[{"d":{"url":5}},"x"],"url":"u","e":{"f":[true,false,-1.5e3]}})", "u"},
      {R"({"URL":"x","Url":"y","u rl":"z","url":"u"})", "u"},
      {R"({"\u0075rl":"u"})", "u"},
      {R"({"url":""})", ""},
      {R"(["u"])", "u"},
      {"{\"x\":" + deep + ",\"url\":\"u\"}", "u"},
      // Strings inside skipped values are not checked for UTF-8, nor numbers for range.
      {"{\"x\":\"\xE9\",\"url\":\"https://a.test/\"}", "https://a.test/"},
      {"{\"x\":{\"\xFF\":[\"\xE9\",\"\\ud800\"]},\"url\":\"u\"}", "u"},
      {R"({"a":1e400,"b":-0.5E-7,"url":"u"})", "u"},
      // refused
      {R"({"url":"a","url":"a"})", std::nullopt},
      {R"({"URL":"x"})", std::nullopt},
      {"{}", std::nullopt},
      {R"({"url":null})", std::nullopt},
      {R"({"url":true})", std::nullopt},
      {R"({"url":0})", std::nullopt},
      {R"({"url":["a"]})", std::nullopt},
      {R"({"url":{}})", std::nullopt},
      {"[]", std::nullopt},
      {R"(["a","b"])", std::nullopt},
      {R"(["a",])", std::nullopt},
      {R"([null])", std::nullopt},
      {R"(["a")", std::nullopt},
      {"\xEF\xBB\xBF{\"url\":\"u\"}", std::nullopt},
      {R"({"url":"u"} {})", std::nullopt},
      {R"({"url":"u"}x)", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"("https://c.example/")", std::nullopt},
      {"42", std::nullopt},
      {"null", std::nullopt},
      {"<html></html>", std::nullopt},
      {R"({"url":"u",})", std::nullopt},
      {R"({"url":"u")", std::nullopt},
      {R"({"url" "u"})", std::nullopt},
      {R"({url:"u"})", std::nullopt},
      {"{\"url\":\"a\x01\"}", std::nullopt},
      {"{\"url\":\"\xFF\"}", std::nullopt},
      {"{\"\xFF\":1,\"url\":\"u\"}", std::nullopt},
      {R"({"url":"\ud800"})", std::nullopt},
      {R"({"url":"\x"})", std::nullopt},
      {R"({"a":01,"url":"u"})", std::nullopt},
      {R"({"a":-,"url":"u"})", std::nullopt},
      {R"({"a":1.,"url":"u"})", std::nullopt},
      {"{\"a\":\"x\x01\",\"url\":\"u\"}", std::nullopt},
      {R"({"a":"\q","url":"u"})", std::nullopt},
      {R"({"a":[1,],"url":"u"})", std::nullopt},
      {R"({"a":{"b":1,},"url":"u"})", std::nullopt},
      {R"({"a":{"b" 1},"url":"u"})", std::nullopt},
      {R"({"a":[1 2],"url":"u"})", std::nullopt},
      {R"({"a":tru,"url":"u"})", std::nullopt},
      {R"({"a":[{"b":[)", std::nullopt},
      {R"({"url":"\ud800\u0041"})", std::nullopt},
      {R"({"url":"\udc00"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = deserialize_create_session_response(c.body);
    // The nested case is over 20,000 characters long, so failure messages show just its first 60
    // bytes.
    const std::string shown = c.body.substr(0, 60);
    if (c.url) {
      // ASSERT ends the test on a refusal, because the next line reads a record that would not
      // exist.
      ASSERT_TRUE(r) << shown << ": " << r.error();
      EXPECT_EQ(r->url, *c.url) << shown;
    } else {
      EXPECT_FALSE(r) << shown;
    }
  }
}

TEST(CreateSessionResponse, RefusalsSayWhatWentWrong) {
  // The wrong type of the first `url` is reported before the second one is reached, so this is not
  // a duplicate error.
  EXPECT_NE(deserialize_create_session_response(R"({"url":1,"url":2})").error().find("expected a string"),
            std::string::npos);
  EXPECT_NE(deserialize_create_session_response(R"({"url":"a","url":"b"})").error().find("duplicate field `url`"),
            std::string::npos);
  EXPECT_NE(deserialize_create_session_response("{}").error().find("missing field `url`"), std::string::npos);
  EXPECT_NE(deserialize_create_session_response("true").error().find("expected struct CreateSessionResponse"),
            std::string::npos);
  // An empty array is taken as the array form, so the message speaks of the element count and not
  // of a missing field.
  EXPECT_NE(deserialize_create_session_response("[]").error().find("with 1 element"), std::string::npos);
}

}  // namespace
}  // namespace brinewell::chat
