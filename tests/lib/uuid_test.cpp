/*
 * Checks the text of ids in both directions: new ids, made singly or drawn from one source, have
 * the version 4 form and do not repeat, and parsing brings the accepted spellings back to one
 * canonical text.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

namespace brinewell {
namespace {

TEST(Uuid, NewIdsAreLowercaseVersion4AndDistinct) {
  // The third group opens with the version digit 4. The fourth opens with 8, 9, a or b, the digits
  // whose top two bits are 10, the variant.
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  UuidSource pooled;
  const std::pair<const char*, std::function<std::string()>> makers[] = {
      {"one at a time", [] { return new_uuid_v4(); }},
      // A thousand ids draw the source's pool of random bytes several times.
      {"from a source", [&] { return format_uuid(pooled.next()); }},
  };
  for (const auto& [name, make] : makers) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
      auto id = make();
      EXPECT_TRUE(std::regex_match(id, form)) << name << ": " << id;
      seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u) << name;
  }
}

TEST(Uuid, ParsesTheFourFormsInEitherCase) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* text :
       {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8"}) {
    auto parsed = parse_uuid(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(format_uuid(*parsed), canonical);
  }
  // Near misses: nothing at all, one digit short, an underscore for a hyphen, braces around the
  // form without hyphens, a letter that is no hex digit, and a trailing space.
  for (const char* text : {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044-10b1-426f-9247_bb680e5fe0c8",
                           "{67e5504410b1426f9247bb680e5fe0c8}", "g7e55044-10b1-426f-9247-bb680e5fe0c8",
                           "67e55044-10b1-426f-9247-bb680e5fe0c8 "}) {
    EXPECT_FALSE(parse_uuid(text)) << text;
  }
}

}  // namespace
}  // namespace brinewell
