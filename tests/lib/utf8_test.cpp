#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace brinewell::utf8 {
namespace {

const std::string R(replacement);

TEST(Utf8, WellFormedAndIllFormedText) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x9F", true},  // é € and a fish
      {"\xF4\x8F\xBF\xBF", true},                        // U+10FFFF
      {"\xC0\x80", false},                               // overlong NUL
      {"\xE0\x9F\xBF", false},                           // overlong three bytes
      {"\xF0\x8F\xBF\xBF", false},                       // overlong four bytes
      {"\xED\xA0\x80", false},                           // a surrogate
      {"\xF4\x90\x80\x80", false},                       // above U+10FFFF
      {"\xE2\x82", false},                               // cut short at the end
      {"\x80", false},                                   // a lone continuation byte
      {"a\xFF", false},
      // Past the eight-byte ASCII steps: what follows a long ASCII run is still checked.
      {"0123456789abcdef\xC3\xA9", true},
      {"0123456789abcdef\xE2\x82", false},
      {"01234567\x80", false},
      {"0123456\xC3\xA9"
       "0123456789",
       true},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid(text), valid) << ::testing::PrintToString(text);
}

TEST(Utf8, EncodingAndDecodingMeetAtEachLength) {
  for (char32_t cp : {U'\0', U'A', U'\u00E9', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string out;
    append(out, cp);
    ASSERT_EQ(sequence_length(out, 0), out.size()) << static_cast<unsigned>(cp);
    EXPECT_EQ(decode(out), cp);
  }
}

TEST(Utf8, LossyPutsOneReplacementForEachMaximalIllFormedPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xE2\x82"
       "b",
       "a" + R + "b"},  // a cut sequence is one part
      {"\xE2\x82", R},  // also at the end
      {"\xF0\x9F\x90", R},
      {"\xC0\x80", R + R},          // C0 starts no sequence, 80 follows nothing
      {"\xED\xA0\x80", R + R + R},  // a surrogate's second byte is out of range
      {"\xFF\xFE", R + R},
      {"\x80"
       "x",
       R + "x"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(lossy(bytes), text) << ::testing::PrintToString(bytes);
}

TEST(Utf8, LossyEachBytePutsOneReplacementForEachByteOutsideASequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xE2\x82"
       "b",
       "a" + R + R + "b"},  // a cut sequence: one for each of its bytes
      {"\xF0\x9F\x90", R + R + R},
      {"\xC0\x80", R + R},
      {"\xED\xA0\x80", R + R + R},
      {"\x80"
       "x\xF0\x9F\x90\x9F",
       R + "x\xF0\x9F\x90\x9F"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(lossy_each_byte(bytes), text) << ::testing::PrintToString(bytes);
}

}  // namespace
}  // namespace brinewell::utf8
