// Replies kept for the page to take in parts.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/core/reply_parts.hpp"

namespace {

using brinewell::host::ReplyParts;

// How many of the pages wholly inside [from, from + n) are resident.
std::size_t resident_pages(const char* from, std::size_t n) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds inward, because a page only partly in the range may hold other data. With 4096-byte
  // pages, from 5000 and n 10000, first is 8192 and last is 12288, which leaves one page.
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(from) + n) / page * page;
  if (last <= first) return 0;
  std::vector<unsigned char> in((last - first) / page);
  // On failure the result is SIZE_MAX, so a check for 0 resident pages cannot pass by mistake.
  if (mincore(reinterpret_cast<void*>(first), last - first, in.data()) != 0) return SIZE_MAX;
  std::size_t count = 0;
  // Only the lowest bit of each byte says whether the page is resident; the others are not
  // defined.
  for (unsigned char c : in) count += c & 1;
  return count;
}

TEST(ReplyParts, AReplyIsHandedOverInPartsAndWhatWasTakenIsGivenBack) {
  constexpr std::size_t kSize = 256u << 20;
  constexpr std::size_t kPart = 8u << 20;
  std::string reply(kSize, '\0');
  // Writing makes the pages resident. The period of 23 does not divide the part size (8 MiB leaves
  // 2), so neighbouring parts start with different letters and a part from the wrong offset shows.
  for (std::size_t i = 0; i < kSize; ++i) reply[i] = static_cast<char>('a' + i % 23);
  const std::string copy = reply;  // to compare with; not part of what the parts hold

  const char* const held = reply.data();  // the buffer stays where it is when the text is moved
  ReplyParts parts;
  const std::string id = parts.keep("main", std::move(reply));
  EXPECT_EQ(parts.held_bytes(), kSize);
  EXPECT_GT(resident_pages(held, kSize), 0u);
  std::size_t at = 0;
  // Stops with one part left: 31 are taken and at ends at 248 MiB, so freed and held memory can be
  // checked side by side.
  while (at + kPart < kSize) {
    auto part = parts.take("main", id, kPart);
    ASSERT_TRUE(part);
    ASSERT_EQ(part->size(), kPart);
    ASSERT_TRUE(std::string_view(*part) == std::string_view(copy).substr(at, kPart)) << at;
    at += kPart;
    EXPECT_EQ(parts.held_bytes(), kSize - at);
  }
  // All but the last part taken: the memory of what was handed over is back with the system, the
  // rest is still there.
  EXPECT_EQ(resident_pages(held, at), 0u);
  EXPECT_GT(resident_pages(held + at, kSize - at), 0u);

  auto last = parts.take("main", id, kPart);
  ASSERT_TRUE(last);
  EXPECT_TRUE(std::string_view(*last) == std::string_view(copy).substr(at));
  // A reply ends in two steps: after the last bytes one more take succeeds with an empty part and
  // removes the reply, and only the take after that is an error.
  auto end = parts.take("main", id, kPart);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->empty());
  EXPECT_EQ(parts.held_bytes(), 0u);
  auto gone = parts.take("main", id, kPart);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "\"no reply waits under this id\"");
}

TEST(ReplyParts, OnlyTheCallingWindowTakesOrDropsAReply) {
  ReplyParts parts;
  const std::string a = parts.keep("main", "[1,2,3]");
  const std::string b = parts.keep("main", "\"other\"");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  auto foreign = parts.take("splashscreen", a);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "\"no reply waits under this id\"");
  parts.drop("splashscreen", a);
  // Both replies are still held in full, 7 bytes each: a drop from another window does nothing.
  EXPECT_EQ(parts.held_bytes(), 14u);
  EXPECT_EQ(*parts.take("main", a, 2), "[1");
  // Asking for more than is left gives what is left.
  EXPECT_EQ(*parts.take("main", a, 100), ",2,3]");
  parts.drop("main", b);
  EXPECT_FALSE(parts.take("main", b));
  EXPECT_FALSE(parts.take("main", ""));
  // an empty reply ends at once
  const std::string empty = parts.keep("main", "");
  EXPECT_EQ(*parts.take("main", empty), "");
  EXPECT_FALSE(parts.take("main", empty));
}

// A source of the given parts, then the end or a failure.
class ListedSource : public brinewell::host::ReplySource {
 public:
  ListedSource(std::vector<std::string> parts, std::optional<std::string> failure)
      : parts_(std::move(parts)), failure_(std::move(failure)) {}
  // Counts each call, including those that report the end or the failure. An empty string means
  // the end, so a listed part must not be empty.
  brinewell::Result<std::string> next() override {
    ++asked;
    if (at_ < parts_.size()) return parts_[at_++];
    if (failure_) return brinewell::fail(*failure_);
    return std::string();
  }
  int asked = 0;

 private:
  std::vector<std::string> parts_;
  std::size_t at_ = 0;
  std::optional<std::string> failure_;
};

TEST(ReplyParts, ASourceMakesEachPartWhenItIsAskedFor) {
  ReplyParts parts;
  auto source = std::make_shared<ListedSource>(std::vector<std::string>{"{\"a\":", "[1,2,3]", "}"}, std::nullopt);
  std::weak_ptr<ListedSource> held = source;
  const std::string id = parts.keep("main", source);
  // Keeping a source does not ask it for anything yet.
  EXPECT_EQ(source->asked, 0);
  EXPECT_FALSE(parts.take("splashscreen", id));
  EXPECT_EQ(*parts.take("main", id, 3), "{\"a");
  EXPECT_EQ(source->asked, 1);
  // The source's first part has 5 bytes and 3 were taken, so 2 wait. Only what the source has
  // already made counts as held.
  EXPECT_EQ(parts.held_bytes(), 2u);
  EXPECT_EQ(*parts.take("main", id, 100), "\":");  // a part never joins two of the source's
  EXPECT_EQ(*parts.take("main", id, 100), "[1,2,3]");
  EXPECT_EQ(*parts.take("main", id, 100), "}");
  // Lets go of the test's own reference, so that held expires as soon as parts releases the source
  // at the end.
  source.reset();
  EXPECT_EQ(*parts.take("main", id, 100), "");
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(parts.kept_count(), 0u);
}

TEST(ReplyParts, ASourceThatFailsRejectsAndIsGoneAndOneLetGoEnds) {
  ReplyParts parts;
  auto failing = std::make_shared<ListedSource>(std::vector<std::string>{"[1,"}, "{\"IoError\":\"changed\"}");
  std::weak_ptr<ListedSource> held = failing;
  // Moved in, so that parts has the only reference and held shows when the source is released.
  const std::string id = parts.keep("main", std::move(failing));
  EXPECT_EQ(*parts.take("main", id), "[1,");
  auto failed = parts.take("main", id);
  ASSERT_FALSE(failed);
  // The source's error reaches the caller unchanged, and the source is released with it; the next
  // take finds no such id.
  EXPECT_EQ(failed.error(), "{\"IoError\":\"changed\"}");
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(parts.take("main", id).error(), "\"no reply waits under this id\"");

  auto dropped = std::make_shared<ListedSource>(std::vector<std::string>{"[1,", "2]"}, std::nullopt);
  held = dropped;
  const std::string other = parts.keep("main", std::move(dropped));
  EXPECT_EQ(*parts.take("main", other), "[1,");
  parts.drop("splashscreen", other);
  // The other window's drop must leave the source alive; the owner's drop below releases it
  // although a part was never taken.
  EXPECT_FALSE(held.expired());
  parts.drop("main", other);
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(parts.kept_count(), 0u);
}

}  // namespace
