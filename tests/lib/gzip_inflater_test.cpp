#include "base/gzip_inflater.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "tests/support/files.hpp"

namespace brinewell::gzip {
namespace {

using testing::gzip_bytes;

// Compressed bytes in pieces of at most `piece` bytes; it fails once `fail_after` bytes are out.
// A seekable one is inflated by ISA-L with zlib's checks behind it; one that is not, by zlib
// alone, as every input was before: the path the other one is compared with.
class TestInput final : public CompressedInput {
 public:
  explicit TestInput(std::string bytes, std::size_t piece = input_request_size,
                     std::size_t fail_after = std::string::npos, bool seekable = false)
      : bytes_(std::move(bytes)), piece_(piece), fail_after_(fail_after), seekable_(seekable) {}
  std::optional<std::size_t> fill(unsigned char* into, std::size_t size) override {
    largest_request = std::max(largest_request, size);
    if (pos_ >= fail_after_) return std::nullopt;
    const std::size_t n = std::min({size, piece_, bytes_.size() - pos_, fail_after_ - pos_});
    std::memcpy(into, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  bool rereadable() const override { return seekable_; }
  bool read_again_from(std::uint64_t offset) override {
    ++seeks;
    if (!seekable_ || offset > bytes_.size()) return false;
    pos_ = static_cast<std::size_t>(offset);
    return true;
  }
  std::size_t largest_request = 0;
  int seeks = 0;

 private:
  std::string bytes_;
  std::size_t piece_, pos_ = 0, fail_after_;
  bool seekable_;
};

struct Outcome {
  std::string out;
  Failure failure = Failure::None;
  std::string message;  // the library's text, "-" for none
};

// Everything the inflater gives, read `chunk` bytes at a time, and how it ended.
Outcome inflate_all(Members members, TestInput& input, std::size_t chunk = 4096) {
  Inflater inflater(members);
  Outcome o;
  std::string buffer(chunk, '\0');
  for (;;) {
    Inflated got = inflater.read(input, buffer.data(), buffer.size());
    if (!got) {
      o.failure = got.failure;
      o.message = got.message ? got.message : "-";
      return o;
    }
    if (got.size == 0) return o;
    EXPECT_LE(got.size, chunk);
    o.out.append(buffer, 0, got.size);
  }
}

// The fast path (seekable input) against zlib's (an input that cannot be read again): the same
// bytes when both succeed, the same failure and text when they fail, with the bytes before it
// agreeing. Both in whole requests and in pieces of `piece` bytes.
void expect_as_zlib(const std::string& what, const std::string& gz, Members members = Members::All,
                    std::size_t piece = 7) {
  for (std::size_t p : {input_request_size, piece}) {
    TestInput fast_input(gz, p, std::string::npos, true), zlib_input(gz, p);
    const Outcome fast = inflate_all(members, fast_input, p == piece ? 997 : 65536);
    const Outcome zlib = inflate_all(members, zlib_input, p == piece ? 997 : 65536);
    EXPECT_EQ(fast.failure, zlib.failure) << what << ", pieces of " << p;
    EXPECT_EQ(fast.message, zlib.message) << what << ", pieces of " << p;
    if (zlib.failure == Failure::None) {
      EXPECT_TRUE(fast.out == zlib.out) << what << ": " << fast.out.size() << " bytes, zlib " << zlib.out.size();
      EXPECT_EQ(fast_input.seeks, 0) << what << ": read again without a refusal";
    } else {
      const std::size_t n = std::min(fast.out.size(), zlib.out.size());
      EXPECT_EQ(fast.out.compare(0, n, zlib.out, 0, n), 0) << what;
    }
    EXPECT_LE(fast_input.largest_request, input_request_size) << what;
  }
}

TEST(GzipInflater, MembersEndsAndFailuresByMode) {
  const std::string a(100000, 'a'), b = "second member";
  const std::string one = gzip_bytes(a), two = gzip_bytes(a) + gzip_bytes(b);
  const std::string zeros(3000, '\0');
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
      // As gzip -d reads them: zeros up to the end are padding, anything after them is not.
      {"zero padding after the last member", Members::All, two + zeros, a + b, Failure::None},
      {"one zero byte after the last member", Members::All, one + std::string(1, '\0'), a, Failure::None},
      {"zeros, then garbage", Members::All, one + zeros + "x", a, Failure::Corrupt},
      {"zeros, then another member", Members::All, one + zeros + gzip_bytes(b), a, Failure::Corrupt},
      {"zeros and no member", Members::All, zeros, "", Failure::Corrupt},
  };
  for (const auto& c : cases) {
    for (bool seekable : {false, true}) {
      // Whole requests, and one byte of input and output at a time.
      for (std::size_t piece : {input_request_size, std::size_t{1}}) {
        TestInput input(c.input, piece, std::string::npos, seekable);
        const Outcome got = inflate_all(c.members, input, piece == 1 ? 1 : 4096);
        const std::string how =
            std::string(c.what) + (seekable ? ", ISA-L" : ", zlib") + ", pieces of " + std::to_string(piece);
        EXPECT_EQ(got.failure, c.failure) << how;
        if (c.failure == Failure::None)
          EXPECT_EQ(got.out, c.output) << how;
        else
          EXPECT_TRUE(c.output.starts_with(got.out)) << how;
        EXPECT_LE(input.largest_request, input_request_size) << how;
      }
    }
    expect_as_zlib(c.what, c.input, c.members);
  }
}

TEST(GzipInflater, CorruptDataCarriesZlibsTextAndAFailedInputStopsIt) {
  for (bool seekable : {false, true}) {
    Inflater inflater(Members::All);
    TestInput not_gzip("plain text", input_request_size, std::string::npos, seekable);
    char buffer[64];
    Inflated got = inflater.read(not_gzip, buffer, sizeof buffer);
    EXPECT_EQ(got.failure, Failure::Corrupt);
    ASSERT_NE(got.message, nullptr);
    EXPECT_STREQ(got.message, "incorrect header check");

    const std::string one = gzip_bytes(std::string(200000, 'x'), 0);  // stored: the input is large
    TestInput failing(one, input_request_size, 40000, seekable);
    const Outcome out = inflate_all(Members::All, failing);
    EXPECT_EQ(out.failure, Failure::Input);
    EXPECT_FALSE(out.out.empty());
  }
  // A refused member is read again; an input that then fails to go back is a failed input.
  class NoWayBack final : public CompressedInput {
   public:
    std::optional<std::size_t> fill(unsigned char* into, std::size_t size) override {
      const std::string garbage = "this is not gzip data";
      const std::size_t n = std::min(size, garbage.size() - std::min(pos, garbage.size()));
      std::memcpy(into, garbage.data() + pos, n);
      pos += n;
      return n;
    }
    bool rereadable() const override { return true; }
    bool read_again_from(std::uint64_t) override { return false; }
    std::size_t pos = 0;
  } no_way_back;
  Inflater inflater(Members::All);
  char buffer[64];
  EXPECT_EQ(inflater.read(no_way_back, buffer, sizeof buffer).failure, Failure::Input);
}

// The real files as they are, and damaged as files are: several members, bytes after the last,
// members cut anywhere, single bytes changed in the header, the data and the trailer.
TEST(GzipInflater, RealAndDamagedFilesInflateAsZlibDoes) {
  auto realdata = testing::realdata_folder();
  if (!realdata) GTEST_SKIP() << "BRINEWELL_REALDATA is not set";
  std::vector<std::filesystem::path> files;
  for (const auto& sub : {"fastq", "genomes"})
    for (const auto& entry : std::filesystem::directory_iterator(*realdata / sub))
      if (entry.path().extension() == ".gz") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 5u);
  for (const auto& path : files) {
    const std::string gz = testing::read_file(path), name = path.filename().string();
    ASSERT_FALSE(gz.empty()) << name;
    // Whole, the right bytes (gunzip_all is zlib's one-shot reading).
    TestInput input(gz, input_request_size, std::string::npos, true);
    const Outcome whole = inflate_all(Members::All, input, 65536);
    EXPECT_EQ(whole.failure, Failure::None) << name;
    EXPECT_TRUE(whole.out == testing::gunzip_all(gz)) << name;
    expect_as_zlib(name, gz);
    expect_as_zlib(name + " as the first member only", gz + gz, Members::First);
  }
  // The damage, on the smallest file and on the smallest of several input requests.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return std::filesystem::file_size(a) < std::filesystem::file_size(b); });
  const auto several = std::find_if(
      files.begin(), files.end(), [](const auto& f) { return std::filesystem::file_size(f) > 2 * input_request_size; });
  ASSERT_NE(several, files.end());
  for (const auto& path : {files.front(), *several}) {
    const std::string gz = testing::read_file(path), name = path.filename().string();
    expect_as_zlib(name + " twice", gz + gz);
    expect_as_zlib(name + " and garbage", gz + "trailing bytes");
    expect_as_zlib(name + " and zero padding", gz + std::string(512, '\0'));
    expect_as_zlib(name + " and a cut second member", gz + gz.substr(0, gz.size() / 2));
    for (std::size_t at :
         {std::size_t{1}, std::size_t{9}, std::size_t{12}, gz.size() / 3, gz.size() - 9, gz.size() - 5, gz.size() - 1})
      expect_as_zlib(name + " cut to " + std::to_string(at), gz.substr(0, at));
    // Every header byte, and bytes spread over the data and the trailer.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < 12; ++i) offsets.push_back(i);
    for (std::size_t i = 1; i < 24; ++i) offsets.push_back(gz.size() * i / 24);
    for (std::size_t i = 8; i >= 1; --i) offsets.push_back(gz.size() - i);
    for (std::size_t at : offsets)
      for (unsigned char flip : {0x01, 0x80, 0xFF}) {
        std::string damaged = gz;
        damaged[at] = static_cast<char>(damaged[at] ^ flip);
        expect_as_zlib(name + " with byte " + std::to_string(at) + " ^ " + std::to_string(flip), damaged);
      }
  }
}

// A small file of a large output is inflated as it is asked for: never more per read than the
// room given, to the last byte, as zlib gives it.
TEST(GzipInflater, ABombComesOutInTheRequestedPieces) {
  constexpr std::size_t kSize = 48u << 20;
  const std::string bomb = gzip_bytes(std::string(kSize, '\0'), 9);
  ASSERT_LT(bomb.size(), kSize / 500);
  for (bool seekable : {true, false}) {
    TestInput input(bomb, input_request_size, std::string::npos, seekable);
    Inflater inflater(Members::All);
    std::string buffer(1 << 20, '\x55');
    std::size_t total = 0;
    bool zeros = true;
    for (;;) {
      Inflated got = inflater.read(input, buffer.data(), buffer.size());
      ASSERT_TRUE(got) << "seekable " << seekable;
      if (got.size == 0) break;
      ASSERT_LE(got.size, buffer.size());
      zeros = zeros && std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.size),
                                   [](char c) { return c == 0; });
      total += got.size;
    }
    EXPECT_EQ(total, kSize);
    EXPECT_TRUE(zeros);
    EXPECT_EQ(input.seeks, 0);
  }
  expect_as_zlib("the bomb cut short", bomb.substr(0, bomb.size() / 2), Members::All, 4096);
}

}  // namespace
}  // namespace brinewell::gzip
