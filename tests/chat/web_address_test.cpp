// Parsing the addresses the chat service returns.
#include <gtest/gtest.h>

#include "src/chat/web_address.hpp"

namespace brinewell::chat {
namespace {

// Scheme and host are put in lower case, but path and query keep theirs. A port that is the
// scheme's default is dropped, so `:443` goes and `:8080` stays. Spaces and control characters are
// trimmed at the ends, tabs and line breaks are removed inside, and inner spaces of path, query
// and fragment become `%20`.
TEST(WebAddress, NormalisesAbsoluteAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://chat.example/s/abc?t=XyZ", "https://chat.example/s/abc?t=XyZ"},
      {"https://Chat.Example.COM", "https://chat.example.com/"},
      {"HTTPS://chat.example:443/a", "https://chat.example/a"},
      {"http://chat.example:8080/a", "http://chat.example:8080/a"},
      {"  \t https://chat.example/a\x01 ", "https://chat.example/a"},
      {"https://chat.ex\nample/a\tb\r", "https://chat.example/ab"},
      {"https://chat.example/a b?x=1 2#f g", "https://chat.example/a%20b?x=1%202#f%20g"},
      {"https://chat.example/\xC3\xBC", "https://chat.example/%C3%BC"},
      {"https://chat.example/a/../b/./c", "https://chat.example/b/c"},
      {"https://[::1]:8080/x", "https://[::1]:8080/x"},
  };
  for (const auto& [in, out] : cases) {
    auto r = parse_web_address(in);
    ASSERT_TRUE(r) << in << ": " << r.error();
    EXPECT_EQ(r->href, out) << in;
    EXPECT_TRUE(is_http_scheme(*r));
  }
}

// A space is encoded in a path but refused in a host, and 99999 is above the highest port, 65535.
TEST(WebAddress, RefusesAddressesWithoutSchemeOrHost) {
  for (std::string in : {"chat.example", "/s/abc", "", "   ", "https://exa mple/", "http://h:99999/"})
    EXPECT_FALSE(parse_web_address(in)) << in;
}

TEST(WebAddress, OtherSchemesParseButAreNotHttp) {
  auto file = parse_web_address("file:///etc/passwd");
  ASSERT_TRUE(file);
  // A successful parse says nothing about the scheme, so code that wants a web address needs both
  // checks.
  EXPECT_FALSE(is_http_scheme(*file));
  auto script = parse_web_address("javascript:alert(1)");
  // Either outcome is allowed; `!script` comes first so that a refused parse is not dereferenced.
  EXPECT_TRUE(!script || !is_http_scheme(*script));
}

TEST(WebAddress, ResolvesReferencesAgainstABaseWithPorts) {
  auto base = parse_web_address("https://chat.example/api/v2/session");
  ASSERT_TRUE(base);
  // The base names no port, so 443 is derived from its https scheme.
  EXPECT_EQ(base->port, 443);
  // Resolving drops the last segment, `session`, and `..` then removes `v2`, which leaves `/api/`
  // in front of `other`.
  auto rel = parse_web_address("../other?q=1", &*base);
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->href, "https://chat.example/api/other?q=1");
  auto abs = parse_web_address("https://elsewhere.example:8443/x", &*base);
  ASSERT_TRUE(abs);
  EXPECT_EQ(abs->host, "elsewhere.example");
  EXPECT_EQ(abs->port, 8443);
}

}  // namespace
}  // namespace brinewell::chat
