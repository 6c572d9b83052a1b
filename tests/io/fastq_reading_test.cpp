/*
 * Checks how FASTQ text becomes records and then rows, from real files in temporary folders. Most
 * cases go through `read_as`, which writes the bytes, reads them under a name whose ending selects
 * plain or gzip reading, validates the records and reduces the result to records or an error text.
 * Tables of cases pin the exact texts, while separate tests cover the different trimming of plain
 * and gzip files, damaged data and long lines. The later tests call the line reader, the record
 * checks and the parsing of several files directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "src/io/fastq.hpp"
#include "src/io/fastqgz.hpp"
#include "src/krakenuniq/parse_fastq_files.hpp"
#include "tests/krakenuniq/fixtures.hpp"

namespace brinewell {
namespace {

using io::FastqError;
using io::FastqRecord;
using io::SequenceParseError;
using testing::TempDir;

// The records, or the display text of the error, of one file holding `bytes`.
struct Outcome {
  std::vector<FastqRecord> records;
  std::string error;
};

// Reading and validation are two steps: the records are checked only after the whole file has been
// read, so a layout failure further down is reported before a bad quality in an earlier record.
// Either failure leaves the list of records empty, which is why the failing cases expect 0 records
// even when a good entry comes first.
Outcome read_as(const std::string& name, const std::string& bytes) {
  TempDir dir;
  testing::write_file(dir.file(name), bytes);
  auto records = krakenuniq::read_fastq_file(dir.file(name));
  if (!records) return {{}, io::display_text(records.error())};
  if (auto bad = io::validate_fastq_records(*records))
    return {{}, io::display_text(SequenceParseError::malformed(*bad))};
  return {std::move(records).value(), ""};
}

const std::string good = "@r1\nACGT\n+\nIIII\n";

// One row of a table: `what` is printed when the row fails, and `records` is the count expected on
// success.
struct Case {
  const char* what;
  std::string bytes;
  std::string error;  // empty: success
  std::size_t records = 0;
};

TEST(FastqReading, PlainFileCases) {
  // A blank line is not skipped but taken as the next line of the entry, so after a complete entry
  // it counts as a header without "@", even at the end of the file. Quality bytes are accepted
  // from 33 to 126; the cases try both limits, and 32 and 127 just outside them.
  const Case cases[] = {
      {"empty file", "", "", 0},
      {"one entry", good, "", 1},
      {"no line feed after the last line", "@r1\nACGT\n+\nIIII", "", 1},
      {"two entries", good + "@r2\nAC\n+\n!~\n", "", 2},
      {"blank line at the end", good + "\n", "FASTQ error: Missing FASTQ header", 0},
      {"blank line between entries", good + "\n" + good, "FASTQ error: Missing FASTQ header", 0},
      {"FASTA", ">r1\nACGT\n", "FASTQ error: Missing FASTQ header", 0},
      {"CRLF line ends", "@r1\r\nACGT\r\n+\r\nIIII\r\n", "", 1},
      {"cut off after the header", good + "@r2\n", "FASTQ error: Missing FASTQ sequence", 0},
      {"cut off after the sequence", good + "@r2\nACGT\n", "FASTQ error: Missing FASTQ quality scores", 0},
      {"cut off after the plus line", good + "@r2\nACGT\n+\n", "FASTQ error: Missing FASTQ quality scores", 0},
      {"blank plus line", "@r1\nACGT\n\nIIII\n", "FASTQ error: Missing FASTQ quality scores", 0},
      {"plus line of another sign", "@r1\nACGT\n-\nIIII\n", "FASTQ error: Missing FASTQ quality scores", 0},
      {"blank sequence line", "@r1\n\n+\nIIII\n", "FASTQ error: Missing FASTQ sequence", 0},
      {"blank quality line", "@r1\nACGT\n+\n\n", "FASTQ error: Missing FASTQ quality scores", 0},
      {"quality shorter", "@r1\nACGT\n+\nIII\n", "FASTQ error: Quality length does not match sequence length", 0},
      {"blank inside the quality", "@r1\nACGT\n+\nI II\n", "FASTQ error: Invalid quality score", 0},
      {"quality bytes 33 and 126", "@r1\nACGT\n+\n!~!~\n", "", 1},
      {"quality byte 127", "@r1\nACGT\n+\nII\x7fI\n", "FASTQ error: Invalid quality score", 0},
      {"plus line repeats the header", "@r1 x=1\nACGT\n+r1 x=1\nIIII\n", "", 1},
      {"leading blank before the header", "  @r1\nACGT\n+\nIIII\n", "", 1},
      {"not UTF-8", "@r1\xff\nACGT\n+\nIIII\n", "IO error: stream did not contain valid UTF-8", 0},
      {"gzip data under a plain name", testing::gzip_bytes(good), "IO error: stream did not contain valid UTF-8", 0},
  };
  for (const auto& c : cases) {
    Outcome out = read_as("reads.fastq", c.bytes);
    EXPECT_EQ(out.error, c.error) << c.what;
    EXPECT_EQ(out.records.size(), c.records) << c.what;
  }
}

TEST(FastqReading, PlainFilesTrimUnicodeSpaceAtBothEnds) {
  // The literal is split before "ACGT" because a hex escape takes in every hex digit that follows:
  // "A" and "C" would otherwise become part of the last escape.
  Outcome out = read_as("reads.fastq",
                        "\t@r1 a=b\xC2\xA0\r\n \xE3\x80\x80"
                        "ACGT\xE2\x80\xA8\n+\nIIII  \n");
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0], (FastqRecord{"@r1 a=b", "ACGT", "IIII"}));
}

TEST(FastqReading, GzipFilesTrimOnlyAtTheEnd) {
  // A blank before "@" is a missing header in a gzip file.
  EXPECT_EQ(read_as("reads.fastq.gz", testing::gzip_bytes("  @r1\nACGT\n+\nIIII\n")).error,
            "FASTQ error: Missing FASTQ header");
  // Leading blanks of sequence and quality lines stay part of them.
  TempDir dir;
  // Read without `read_as`, since validation would reject this record: after trimming the sequence
  // has 6 characters and the quality 7, its leading blank included.
  testing::write_file(dir.file("r.fastq.gz"), testing::gzip_bytes("@r1 \r\n  ACGT\t\n+\n !!IIII\r\n"));
  auto records = krakenuniq::read_fastq_file(dir.file("r.fastq.gz"));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0], (FastqRecord{"@r1", "  ACGT", " !!IIII"}));
}

TEST(FastqReading, GzipFileCases) {
  const std::string two = "@r2\nGG\n+\n!!\n";
  // A gzip member ends with an 8-byte trailer of checksum and length. The case that cuts off 6
  // bytes thus keeps all the compressed data and loses only part of the trailer, and it must still
  // fail.
  const std::string whole = testing::gzip_bytes(good + two);
  const Case cases[] = {
      {"one member", testing::gzip_bytes(good), "", 1},
      {"two concatenated members", testing::gzip_bytes(good) + testing::gzip_bytes(two), "", 2},
      {"an empty file", "", "", 0},
      {"blank line at the end", testing::gzip_bytes(good + "\n"), "FASTQ error: Missing FASTQ header", 0},
      {"CRLF line ends", testing::gzip_bytes("@r1\r\nACGT\r\n+\r\nIIII\r\n"), "", 1},
      {"cut off stream", whole.substr(0, whole.size() - 6), "IO error: unexpected end of file", 0},
      {"plain text under a gzip name", good, "IO error: incorrect header check", 0},
      {"garbage after the last member", whole + "garbage!", "IO error: incorrect header check", 0},
      // As gzip -d reads them: zeros up to the end are padding, anything after them is not.
      {"zero padding after the last member", whole + std::string(4096, '\0'), "", 2},
      {"zeros, then garbage", whole + std::string(16, '\0') + "x", "IO error: incorrect header check", 0},
  };
  for (const auto& c : cases) {
    Outcome out = read_as("reads.fastq.gz", c.bytes);
    EXPECT_EQ(out.error, c.error) << c.what;
    EXPECT_EQ(out.records.size(), c.records) << c.what;
  }
}

TEST(FastqReading, DamagedGzipDataFailsWithTheDecompressorsText) {
  std::string bytes = testing::gzip_bytes(std::string(20000, 'A'));
  // An exclusive or with a value other than zero is certain to change the byte, so the data is
  // damaged whatever the compressor wrote there.
  bytes[bytes.size() / 2] ^= 0x55;
  bytes[bytes.size() / 2 + 1] ^= 0x55;
  Outcome out = read_as("reads.fastq.gz", bytes);
  // The exact text depends on what the decompressor trips over, so only the prefix is fixed, and
  // the next check asks that some text follows it.
  EXPECT_TRUE(out.error.starts_with("IO error: ")) << out.error;
  EXPECT_NE(out.error, "IO error: ");
}

TEST(FastqReading, LinesLongerThanTheBufferAreReadWhole) {
  std::string sequence(50000, 'C'), quality(50000, 'J');
  // The short entry after the long one shows that reading goes on at the right place once a long
  // line has been put together.
  std::string text = "@long\n" + sequence + "\n+\n" + quality + "\n" + good;
  for (const char* name : {"long.fastq", "long.fastq.gz"}) {
    Outcome out = read_as(name, std::string(name).ends_with(".gz") ? testing::gzip_bytes(text) : text);
    ASSERT_EQ(out.error, "") << name;
    ASSERT_EQ(out.records.size(), 2u) << name;
    EXPECT_EQ(out.records[0].sequence, sequence);
    EXPECT_EQ(out.records[0].quality, quality);
  }
}

TEST(FastqReading, ReadFastqLineTrimsAndReportsTheEnd) {
  TempDir dir;
  testing::write_file(dir.file("lines"), "  one \r\n\ntwo");
  auto file = io::FileSource::open(dir.file("lines"));
  ASSERT_TRUE(file);
  io::LineReader reader(*file);
  // The optional tells a blank line, an empty string, from the end of the input, which is
  // `nullopt`. The file has three lines, the last without a line feed, so the fourth call meets
  // the end, and that is not a failure.
  std::vector<std::optional<std::string>> got;
  for (int i = 0; i < 4; ++i) {
    auto line = io::read_fastq_line(reader);
    ASSERT_TRUE(line);
    got.push_back(*line);
  }
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"one", "", "two", std::nullopt}));
}

TEST(FastqValidation, FindsABadRecordAmongMany) {
  std::vector<FastqRecord> records(20000, FastqRecord{"@r", "ACGT", "IIII"});
  EXPECT_EQ(io::validate_fastq_records(records), std::nullopt);
  // Two quality characters against four bases: one bad record far from both ends of the list must
  // be enough.
  records[12345].quality = "II";
  EXPECT_EQ(io::validate_fastq_records(records), FastqError::LengthMismatch);
  EXPECT_EQ(io::validate_fastq_records({}), std::nullopt);
}

// Each record breaks more than one rule except the last, so the result shows which rule is checked
// first. With "AC" and a single blank, the length (1 against 2) is reported before the invalid
// character; with "A" the lengths agree and the blank itself is rejected.
TEST(FastqValidation, RulesApplyInOrder) {
  EXPECT_EQ(io::check_fastq_record({"", "", ""}), FastqError::MissingHeader);
  EXPECT_EQ(io::check_fastq_record({"@r", "", ""}), FastqError::MissingSequence);
  EXPECT_EQ(io::check_fastq_record({"@r", "AC", ""}), FastqError::MissingQualityScores);
  EXPECT_EQ(io::check_fastq_record({"@r", "AC", " "}), FastqError::LengthMismatch);
  EXPECT_EQ(io::check_fastq_record({"@r", "A", " "}), FastqError::InvalidQualityScore);
}

// Every id has a different value, so that one put in the wrong field would show.
const ProcessingIds ids{.sample_id = "S", .org_id = "O", .user_id = "U", .raw_data_id = "R", .processed_data_id = "P"};

TEST(ParseFastqFiles, RowsOfAllFilesInOrder) {
  TempDir dir;
  testing::write_file(dir.file("a.fastq"), good);
  testing::write_file(dir.file("b.fastq.gz"), testing::gzip_bytes("@r2\nGG\n+\n!!\n@r3\nT\n+\n~\n"));
  auto rows = krakenuniq::parse_fastq_files({dir.file("a.fastq"), dir.file("b.fastq.gz")}, ids);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  // The feature id is the header without its "@". Row 0 comes from the first file, rows 1 and 2
  // from the second, in the order of the paths given.
  EXPECT_EQ((*rows)[0].text((*rows)[0].feature_id), "r1");
  EXPECT_EQ((*rows)[2].text((*rows)[2].feature_id), "r3");
  EXPECT_EQ((*rows)[2].sequence, "T");
  EXPECT_EQ((*rows)[1].ids->raw_data_id, "R");
  EXPECT_NE((*rows)[0].id, (*rows)[1].id);
  EXPECT_TRUE(krakenuniq::parse_fastq_files({}, ids).value().empty());
}

TEST(ParseFastqFiles, TheFirstFailureEndsEverything) {
  TempDir dir;
  testing::write_file(dir.file("a.fastq"), good);
  testing::write_file(dir.file("b.fastq"), "@r2\nACGT\n+\nIII\n");
  // The third path does not exist, yet the error is that of the second file: the first failure in
  // the order of the paths is the one reported, and the good rows of the first file are not
  // returned.
  auto rows = krakenuniq::parse_fastq_files({dir.file("a.fastq"), dir.file("b.fastq"), dir.file("missing")}, ids);
  ASSERT_FALSE(rows);
  EXPECT_EQ(io::display_text(rows.error()), "FASTQ error: Quality length does not match sequence length");

  auto missing = krakenuniq::parse_fastq_files({dir.file("a.fastq"), dir.file("missing.fastq")}, ids);
  ASSERT_FALSE(missing);
  EXPECT_EQ(io::display_text(missing.error()),
            "IO error: " + dir.file("missing.fastq") + ": No such file or directory");
  // A folder given as a path fails with the system's text for it, just as a missing file does.
  auto folder = krakenuniq::parse_fastq_files({dir.path().string()}, ids);
  ASSERT_FALSE(folder);
  EXPECT_EQ(io::display_text(folder.error()), "IO error: " + dir.path().string() + ": Is a directory");
}

TEST(ParseFastqFiles, GzipIsDecidedByTheExactEnding) {
  // The ending is compared with its dot and in lower case only, and nothing is needed in front of
  // it.
  EXPECT_TRUE(krakenuniq::is_gzip_path("a.gz"));
  EXPECT_TRUE(krakenuniq::is_gzip_path(".gz"));
  EXPECT_FALSE(krakenuniq::is_gzip_path("a.GZ"));
  EXPECT_FALSE(krakenuniq::is_gzip_path("a.gz.txt"));
  EXPECT_FALSE(krakenuniq::is_gzip_path("gz"));
}

}  // namespace
}  // namespace brinewell
