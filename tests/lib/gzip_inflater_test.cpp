#include "src/lib/base/gzip_inflater.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/files.hpp"

namespace brinewell::gzip {
namespace {

using testing::gzip_bytes;

// Compressed bytes in pieces of at most `piece` bytes; it fails once `fail_after` bytes are out.
class TestInput final : public CompressedInput {
 public:
  explicit TestInput(std::string bytes, std::size_t piece = input_request_size,
                     std::size_t fail_after = std::string::npos)
      : bytes_(std::move(bytes)), piece_(piece), fail_after_(fail_after) {}
  std::optional<std::size_t> fill(unsigned char* into, std::size_t size) override {
    largest_request = std::max(largest_request, size);
    if (pos_ >= fail_after_) return std::nullopt;
    const std::size_t n = std::min({size, piece_, bytes_.size() - pos_, fail_after_ - pos_});
    std::memcpy(into, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::size_t largest_request = 0;

 private:
  std::string bytes_;
  std::size_t piece_, pos_ = 0, fail_after_;
};

// Everything the inflater gives, read `chunk` bytes at a time, and how it ended.
std::pair<std::string, Failure> inflate_all(Members members, TestInput& input, std::size_t chunk = 4096) {
  Inflater inflater(members);
  std::string out, buffer(chunk, '\0');
  for (;;) {
    Inflated got = inflater.read(input, buffer.data(), buffer.size());
    if (!got) return {out, got.failure};
    if (got.size == 0) return {out, Failure::None};
    out.append(buffer, 0, got.size);
  }
}

TEST(GzipInflater, MembersEndsAndFailuresByMode) {
  const std::string a(100000, 'a'), b = "second member";
  const std::string one = gzip_bytes(a), two = gzip_bytes(a) + gzip_bytes(b);
  const struct {
    const char* what;
    Members members;
    std::string input;
    std::string output;
    Failure failure;
  } cases[] = {
      {"one member", Members::All, one, a, Failure::None},
      {"two members read as one stream", Members::All, two, a + b, Failure::None},
      {"only the first member", Members::First, two, a, Failure::None},
      {"first member, garbage after it unread", Members::First, one + "garbage", a, Failure::None},
      {"empty input is an empty stream of members", Members::All, "", "", Failure::None},
      {"empty input has no first member", Members::First, "", "", Failure::CutShort},
      {"cut inside the member", Members::All, one.substr(0, one.size() - 4), a, Failure::CutShort},
      {"cut inside the first member", Members::First, one.substr(0, 20), "", Failure::CutShort},
      {"not gzip", Members::All, "plain text", "", Failure::Corrupt},
      {"garbage after the last member", Members::All, one + "garbage!", a, Failure::Corrupt},
  };
  for (const auto& c : cases) {
    // Whole requests, and one byte of input and output at a time.
    for (std::size_t piece : {input_request_size, std::size_t{1}}) {
      TestInput input(c.input, piece);
      auto [out, failure] = inflate_all(c.members, input, piece == 1 ? 1 : 4096);
      EXPECT_EQ(failure, c.failure) << c.what << ", pieces of " << piece;
      if (c.failure == Failure::None)
        EXPECT_EQ(out, c.output) << c.what;
      else
        EXPECT_TRUE(c.output.starts_with(out)) << c.what;
      EXPECT_LE(input.largest_request, input_request_size) << c.what;
    }
  }
}

TEST(GzipInflater, CorruptDataCarriesZlibsTextAndAFailedInputStopsIt) {
  Inflater inflater(Members::All);
  TestInput not_gzip("plain text");
  char buffer[64];
  Inflated got = inflater.read(not_gzip, buffer, sizeof buffer);
  EXPECT_EQ(got.failure, Failure::Corrupt);
  ASSERT_NE(got.message, nullptr);
  EXPECT_STREQ(got.message, "incorrect header check");

  const std::string one = gzip_bytes(std::string(200000, 'x'), 0);  // stored: the input is large
  TestInput failing(one, input_request_size, 40000);
  auto [out, failure] = inflate_all(Members::All, failing);
  EXPECT_EQ(failure, Failure::Input);
  EXPECT_FALSE(out.empty());
}

}  // namespace
}  // namespace brinewell::gzip
