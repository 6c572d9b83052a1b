// The streaming steps on their own: hashing with its events, and the gzip reader chain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/splashscreen/decompression_progress_reader.hpp"
#include "src/splashscreen/gzip_decoder.hpp"
#include "src/splashscreen/sha256_file.hpp"
#include "tests/splashscreen/download_fixture.hpp"

namespace brinewell {
namespace {

using ::testing::HasSubstr;
using namespace testing;

// Runs the checksum step and the gzip decoding chain on real files in a temporary folder and
// checks both their results and the progress events they send. SetUp gives the headless app that
// folder, so dir_ has to be set before app_. The helper events() reads back what the main window
// received, while unpack() joins file reader, progress reader and decoder and drains them.
class FileSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    app_ = app_with_start_windows(dir_);
  }

  std::vector<nlohmann::json> events(const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : app_->events_of("main"))
      if (e.event == name) out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }

  // Everything the decoder gives for a compressed file, or its error.
  Result<std::string> unpack(const std::string& compressed) {
    write_file(dir_ / "in.gz", compressed);
    auto file = BufferedFileReader::open(dir_ / "in.gz");
    if (!file) return fail(file.error());
    // The reader takes over the opened file, and the size given here comes back in its events as
    // total_compressed_size.
    DecompressionProgressReader reader(app_, "in.gz", std::move(file).value(), compressed.size());
    GzipDecoder decoder(reader);
    std::string out;
    char buf[8192];
    while (true) {
      auto n = decoder.read(buf, sizeof buf);
      if (!n) return fail(n.error());
      // A read of zero bytes marks the end; an error drops whatever was decoded before it.
      if (n.value() == 0) return out;
      out.append(buf, n.value());
    }
  }

  TempFolder folder_{"brinewell-steps-"};
  fs::path dir_;
  std::shared_ptr<host::HeadlessApp> app_;
};

TEST_F(FileSteps, Sha256StreamsWithAnEventPerRead) {
  write_file(dir_ / "empty", "");
  auto empty = sha256_file(dir_ / "empty", "shown.gz", *app_);
  ASSERT_TRUE(empty) << empty.error();
  // This is the SHA-256 of zero bytes, so an empty file still gets a digest although no event is
  // sent.
  EXPECT_EQ(empty.value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(events("checksum-progress").empty());

  std::string data = sample_data(20000);
  write_file(dir_ / "data", data);
  auto sum = sha256_file(dir_ / "data", "shown.gz", *app_);
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ(sum.value(), sha256_hex(data));
  auto ev = events("checksum-progress");
  ASSERT_EQ(ev.size(), 3u);
  std::vector<std::uint64_t> hashed;
  for (const auto& e : ev) {
    EXPECT_EQ(e["file_name"], "shown.gz");
    EXPECT_EQ(e["total_size"], 20000);
    hashed.push_back(e["hashed"]);
  }
  // The count is cumulative: two full reads of 8192 bytes and a last one of 3616 make 20000.
  EXPECT_EQ(hashed, (std::vector<std::uint64_t>{8192, 16384, 20000}));
  // The keys in their order, as the page receives them.
  EXPECT_EQ(app_->events_of("splashscreen").back().payload,
            R"({"file_name":"shown.gz","hashed":20000,"total_size":20000})");

  auto missing = sha256_file(dir_ / "nothing", "n", *app_);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("No such file or directory"));
}

TEST_F(FileSteps, GzipChainDecodesTheFirstMemberWithProgress) {
  std::string raw = sample_data(300000, 3);
  std::string gz = gzip_bytes(raw);
  // Two members stand back to back, and the output must equal the first alone.
  auto out = unpack(gz + gzip_bytes("second member"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out.value(), raw);
  auto ev = events("decompression-progress");
  ASSERT_FALSE(ev.empty());
  std::uint64_t previous = 0;
  for (const auto& e : ev) {
    EXPECT_EQ(e["file_name"], "in.gz");
    // The total covers both members, although decoding stops after the first.
    EXPECT_EQ(e["total_compressed_size"], gz.size() + gzip_bytes("second member").size());
    std::uint64_t read = e["compressed_read"];
    EXPECT_GT(read, previous);
    // Each event must move forward by at least one byte and at most 32 KiB, counting from zero.
    EXPECT_LE(read - previous, 32768u);
    previous = read;
  }
  // Only the number of events per window is compared here, not their payloads.
  EXPECT_EQ(app_->events_of("splashscreen").size(), app_->events_of("main").size());
}

TEST_F(FileSteps, GzipChainRejectsBadInput) {
  std::string gz = gzip_bytes(sample_data(100000));
  // Half a stream has a good header but ends early; an empty file must fail the same way rather
  // than decode to nothing.
  struct Case {
    std::string input;
    std::string part;
  } cases[] = {
      {"plain text, not gzip", "incorrect header check"},
      {gz.substr(0, gz.size() / 2), "unexpected end of file"},
      {"", "unexpected end of file"},
  };
  for (const auto& c : cases) {
    auto out = unpack(c.input);
    ASSERT_FALSE(out) << c.part;
    EXPECT_THAT(out.error(), HasSubstr(c.part));
  }
}

}  // namespace
}  // namespace brinewell
