// Replies kept for the page to take in parts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "host/core/reply_parts.hpp"

namespace {

using brinewell::host::ReplyParts;

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(ReplyParts, AReplyIsHandedOverInPartsAndWhatWasTakenIsGivenBack) {
  constexpr std::size_t kSize = 256u << 20;
  constexpr std::size_t kPart = 8u << 20;
  std::string reply(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) reply[i] = static_cast<char>('a' + i % 23);
  const std::string copy = reply;  // to compare with; not part of what the parts hold

  ReplyParts parts;
  const std::string id = parts.keep("main", std::move(reply));
  EXPECT_EQ(parts.held_bytes(), kSize);
  const std::size_t before = resident_bytes();
  std::size_t at = 0;
  while (at + kPart < kSize) {
    auto part = parts.take("main", id, kPart);
    ASSERT_TRUE(part);
    ASSERT_EQ(part->size(), kPart);
    ASSERT_TRUE(std::string_view(*part) == std::string_view(copy).substr(at, kPart)) << at;
    at += kPart;
    EXPECT_EQ(parts.held_bytes(), kSize - at);
  }
  // All but the last part taken: the memory of what was handed over is back with the system.
  EXPECT_LT(resident_bytes() + (kSize - 3 * kPart), before);

  auto last = parts.take("main", id, kPart);
  ASSERT_TRUE(last);
  EXPECT_TRUE(std::string_view(*last) == std::string_view(copy).substr(at));
  auto end = parts.take("main", id, kPart);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->empty());
  EXPECT_EQ(parts.held_bytes(), 0u);
  auto gone = parts.take("main", id, kPart);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "no reply waits under this id");
}

TEST(ReplyParts, OnlyTheCallingWindowTakesOrDropsAReply) {
  ReplyParts parts;
  const std::string a = parts.keep("main", "[1,2,3]");
  const std::string b = parts.keep("main", "\"other\"");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  auto foreign = parts.take("splashscreen", a);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "no reply waits under this id");
  parts.drop("splashscreen", a);
  EXPECT_EQ(parts.held_bytes(), 14u);
  EXPECT_EQ(*parts.take("main", a, 2), "[1");
  EXPECT_EQ(*parts.take("main", a, 100), ",2,3]");
  parts.drop("main", b);
  EXPECT_FALSE(parts.take("main", b));
  EXPECT_FALSE(parts.take("main", ""));
  // an empty reply ends at once
  const std::string empty = parts.keep("main", "");
  EXPECT_EQ(*parts.take("main", empty), "");
  EXPECT_FALSE(parts.take("main", empty));
}

}  // namespace
