// Decoding the body of a failed reply as text.
#include <gtest/gtest.h>

#include "src/chat/body_text.hpp"

namespace brinewell::chat {
namespace {

// An empty result covers a missing charset, a type without a subtype and a parameter without a
// value. Quotes are removed, but the letter case stays as sent.
TEST(BodyText, CharsetComesFromAWellFormedMediaType) {
  EXPECT_EQ(charset_of("text/plain; charset=windows-1252"), "windows-1252");
  EXPECT_EQ(charset_of("text/plain;charset=\"UTF-16BE\""), "UTF-16BE");
  EXPECT_EQ(charset_of("application/json"), "");
  EXPECT_EQ(charset_of("text; charset=latin1"), "");
  EXPECT_EQ(charset_of("text/plain; charset"), "");
}

TEST(BodyText, DecodesByByteOrderMarkThenCharsetThenUtf8) {
  const std::string_view fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string body, content_type, text;
  };
  // A byte order mark wins over the declared charset, and an unknown charset falls back to UTF-8.
  // Bodies with NUL bytes give their length explicitly, because a plain literal would end at the
  // first NUL. The number of replacement characters matters: the cut-off but valid start E2 82
  // gives one, while F0 80 80 gives three, because 80 cannot follow F0 and each byte then fails
  // alone.
  const Case cases[] = {
      {"plain", "", "plain"},
      {"caf\xC3\xA9", "text/plain", "caf\xC3\xA9"},
      {"caf\xE9 \x80", "text/plain; charset=windows-1252", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {std::string("\xFF\xFE"
                   "a\0b\0",
                   6),
       "text/plain; charset=windows-1252", "ab"},
      {std::string("\xFE\xFF"
                   "\0a\xD8\x3D\xDE\x00",
                   8),
       "", "a\xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBFok", "text/plain; charset=utf-16le", "ok"},
      {std::string("a\0b\0", 4), "text/plain; charset=utf-16le", "ab"},
      {"a\xFF"
       "b",
       "", "a" + std::string(fffd) + "b"},
      {"a\xE2\x82", "", "a" + std::string(fffd)},
      {"a\xF0\x80\x80", "", "a" + std::string(fffd) + std::string(fffd) + std::string(fffd)},
      {"caf\xE9", "text/plain; charset=no-such-encoding", "caf" + std::string(fffd)},
      {"\xA4", "text/plain; charset=iso-8859-15", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.content_type;
}

}  // namespace
}  // namespace brinewell::chat
