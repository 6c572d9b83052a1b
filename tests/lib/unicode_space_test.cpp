#include <gtest/gtest.h>

#include <set>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace brinewell::unicode {
namespace {

// Every code point, encoded, is white space exactly when the Unicode White_Space list has it.
TEST(UnicodeSpace, EveryCodePointByTheWhiteSpaceList) {
  const std::set<char32_t> spaces = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                     0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                     0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::string text;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    text.clear();
    utf8::append(text, cp);
    const std::size_t want = spaces.contains(cp) ? text.size() : 0;
    ASSERT_EQ(space_length_at(text, 0), want) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(space_length_before(text, text.size()), want) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(UnicodeSpace, TrimTakesOffWhiteSpaceOfEveryLengthAtBothEnds) {
  const struct {
    std::string text, trimmed, trimmed_end;
  } cases[] = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {"\xE3\x80\x80"
       "a b\xC2\xA0\xE2\x80\xAF",
       "a b",
       "\xE3\x80\x80"
       "a b"},
      {"\xC2\x85x\xE1\x9A\x80", "x", "\xC2\x85x"},
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // U+200B ZERO WIDTH SPACE is not white space
      {"x\x80\x85", "x\x80\x85", "x\x80\x85"},              // a continuation byte alone is not U+0085
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.text), c.trimmed) << ::testing::PrintToString(c.text);
    EXPECT_EQ(trim_end(c.text), c.trimmed_end) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace brinewell::unicode
