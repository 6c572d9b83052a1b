#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "src/io/fastq_parts.hpp"
#include "src/io/line_reader.hpp"

namespace brinewell {
namespace {

using io::FastqRecord;
using io::Trim;

// Bytes from memory, at most `step` per request; the request numbered `fail_at` (from 0) fails.
class MemorySource final : public io::ByteSource {
 public:
  MemorySource(std::string bytes, std::size_t fail_at = SIZE_MAX, std::size_t step = SIZE_MAX)
      : bytes_(std::move(bytes)), fail_at_(fail_at), step_(step) {}
  Result<std::size_t> read(char* into, std::size_t size) override {
    if (requests_++ == fail_at_) return fail(std::string("boom"));
    const std::size_t n = std::min({size, step_, bytes_.size() - at_});
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0, requests_ = 0, fail_at_, step_;
};

struct Outcome {
  std::vector<FastqRecord> records;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << o.records.size() << " records, error \"" << o.error << "\"";
}

// Reading on one thread line by line, then checking every record.
Outcome serially(const std::string& bytes, Trim trim, std::size_t fail_at, std::size_t step,
                 const io::LineLimit& limit = {}) {
  MemorySource source(bytes, fail_at, step);
  io::LineReader reader(source, limit);
  auto records = io::read_records(reader, trim);
  if (!records) return {{}, io::display_text(records.error())};
  if (auto bad = io::validate_fastq_records(*records))
    return {{}, io::display_text(io::SequenceParseError::malformed(*bad))};
  return {std::move(records).value(), ""};
}

Outcome in_parts(const std::string& bytes, Trim trim, std::size_t fail_at, std::size_t step, std::size_t part_size,
                 const io::LineLimit& limit = {}) {
  MemorySource source(bytes, fail_at, step);
  std::mutex mutex;
  std::map<std::size_t, std::vector<FastqRecord>> parts;
  auto read = io::read_records_in_parts(
      source, trim,
      [&](std::size_t index, std::vector<FastqRecord>&& records) {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(parts.contains(index));
        parts[index] = std::move(records);
      },
      part_size, limit);
  if (!read) return {{}, io::display_text(read.error())};
  Outcome out;
  // Every part once, numbered from 0 in stream order.
  EXPECT_EQ(*read, parts.size());
  if (!parts.empty()) {
    EXPECT_EQ(parts.rbegin()->first, parts.size() - 1);
  }
  for (auto& [index, records] : parts)
    for (auto& r : records) out.records.push_back(std::move(r));
  return out;
}

const std::string good = "@r1\nACGT\n+\nIIII\n";
const std::string two = "@r2 x=1\nGGA\n+r2\n!~I\n";

// Every outcome of the serial reading, of failures in every order, at every place a part can cut.
TEST(FastqParts, SameOutcomeAsReadingLineByLine) {
  const std::string streams[] = {
      "",
      good,
      good + two + good,
      "@r1\nACGT\n+\nIIII",                            // no line feed at the end
      "@r1\r\nACGT\r\n+\r\nIIII\r\n",                  // CRLF
      "  @r1\nACGT \n+\n IIII\n",                      // blanks that only plain files lose in front
      good + "\n",                                     // blank line at the end
      good + "@r2\n",                                  // cut after the header
      good + "@r2\nAC\n",                              // cut after the sequence
      good + "@r2\nAC\n+\n",                           // cut after the plus line
      good + "@r2\n\n+\n!!\n" + good,                  // blank sequence
      good + "@r2\nAC\n-\n!!\n",                       // plus line of another sign
      good + "@r2\nAC\n+\nI\n" + two,                  // quality shorter: found only when all is read
      good + "@r2\nAC\n+\nI\n" + "r3\n",               // ... so a later layout failure comes first
      good + "@r2\nAC\n+\nI I\n" + "@r3\nA\n+\nII\n",  // two bad records: the first one's
      good + "@r2\xff\nAC\n+\nII\n" + ">r3\n",         // invalid UTF-8 before a layout failure
      good + ">r2\nAC\n+\nII\n" + "@r3\xff\n",         // a layout failure before invalid UTF-8
      good + "@r2\nAC\n+\n\xc3\n",                     // invalid UTF-8 in a quality line
      "@" + std::string(20000, 'h') + "\n" + std::string(30000, 'A') + "\n+\n" + std::string(30000, 'I') + "\n" + two,
  };
  for (std::size_t s = 0; s != std::size(streams); ++s) {
    for (Trim trim : {Trim::Both, Trim::End}) {
      const Outcome expected = serially(streams[s], trim, SIZE_MAX, SIZE_MAX);
      for (std::size_t part_size : {std::size_t{1}, std::size_t{5}, std::size_t{23}, io::fastq_part_size})
        EXPECT_EQ(in_parts(streams[s], trim, SIZE_MAX, SIZE_MAX, part_size), expected)
            << "stream " << s << ", part size " << part_size;
    }
  }
}

// A line longer than the limit fails where the line reader meets it, with its number and file,
// after every failure before it; the limit is small here so that lines pass it at every place.
TEST(FastqParts, ALineTooLongFailsAsTheLineReaderFailsIt) {
  const io::LineLimit limit{"reads.fastq", 8};
  const std::string too_long = "line 6 of reads.fastq is longer than 8 bytes";
  struct Case {
    std::string stream;
    std::string error;  // of the serial reading, with the limit
  };
  const Case cases[] = {
      {good + "@r2\n12345678\n+\n12345678\n", ""},                            // lines of the limit itself
      {good + "@r2\n12345678\n+\n12345678", ""},                              // ... the last without a line feed
      {good + "@r2\n123456789\n+\n123456789\n", "IO error: " + too_long},     // one byte more
      {good + "@r2\n123456789", "IO error: " + too_long},                     // ... at the end of the input
      {good + "@r2\n1234567\r\r\n", "IO error: " + too_long},                 // carriage returns are bytes of it
      {good + "@r2\n" + std::string(100000, '\0'), "IO error: " + too_long},  // a failed copy
      {std::string(100000, '\0'), "IO error: line 1 of reads.fastq is longer than 8 bytes"},
      {good + ">r2\n123456789\n", "FASTQ error: Missing FASTQ header"},  // a failure before it comes first
      {good + "@r2\xff\n123456789\n", "IO error: stream did not contain valid UTF-8"},
      {good + "@r2\nAC\n+\nI\n@r3\n123456789\n", "IO error: line 10 of reads.fastq is longer than 8 bytes"},
  };
  for (const auto& c : cases) {
    for (Trim trim : {Trim::Both, Trim::End}) {
      for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
        const Outcome expected = serially(c.stream, trim, SIZE_MAX, step, limit);
        EXPECT_EQ(expected.error, c.error) << c.stream.substr(0, 40);
        for (std::size_t part_size : {std::size_t{1}, std::size_t{5}, std::size_t{23}, io::fastq_part_size})
          EXPECT_EQ(in_parts(c.stream, trim, SIZE_MAX, step, part_size, limit), expected)
              << c.stream.substr(0, 40) << ", step " << step << ", part size " << part_size;
      }
    }
  }
}

// A failing read ends the stream where the line reader meets it: what came in earlier requests
// is read and its failures come first; the bytes of the failing request are lost.
TEST(FastqParts, AFailedReadDropsWhatTheLineReaderDrops) {
  std::string many;
  for (int i = 0; i != 400; ++i)
    many += "@read" + std::to_string(i) + "\n" + std::string(40 + i % 17, 'C') + "\n+\n" +
            std::string(40 + i % 17, 'F') + "\n";
  std::string broken = many;
  broken.replace(broken.find("@read200"), 1, ">");
  std::string short_quality = many;
  short_quality.erase(short_quality.find("\n+\n", short_quality.find("@read9\n")) + 3, 1);
  for (const std::string* stream : {&many, &broken, &short_quality}) {
    for (std::size_t step : {std::size_t{7}, std::size_t{1000}, std::size_t{100000}}) {
      for (std::size_t fail_at :
           {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{6}, std::size_t{40}, SIZE_MAX}) {
        const Outcome expected = serially(*stream, Trim::End, fail_at, step);
        for (std::size_t part_size : {std::size_t{64}, std::size_t{3000}, io::fastq_part_size})
          EXPECT_EQ(in_parts(*stream, Trim::End, fail_at, step, part_size), expected)
              << "step " << step << ", failing request " << fail_at << ", part size " << part_size;
      }
    }
  }
  // The serial reading's own figures, so that the comparison above is not of two empty outcomes.
  EXPECT_EQ(serially(many, Trim::End, SIZE_MAX, 1000).records.size(), 400u);
  EXPECT_EQ(serially(many, Trim::End, 6, 1000).error, "IO error: boom");
  EXPECT_EQ(serially(broken, Trim::End, SIZE_MAX, 1000).error, "FASTQ error: Missing FASTQ header");
  EXPECT_EQ(serially(short_quality, Trim::End, 40, 1000).error, "IO error: boom");
  EXPECT_EQ(serially(short_quality, Trim::End, SIZE_MAX, 1000).error,
            "FASTQ error: Quality length does not match sequence length");
}

}  // namespace
}  // namespace brinewell
