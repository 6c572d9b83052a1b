// The engine's lenient FASTQ reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "brinewell/classifier/fastq.hpp"
#include "support.hpp"

namespace brinewell::classifier {
namespace {

using test::TempDir;

// These tests run the lenient FASTQ reader over small files written to a temporary folder,
// in-memory byte sources and, where present, real data, and compare the reads or the error text it
// gives. The small cases fix which layouts are accepted and which records are dropped. The larger
// ones generate text that spans several chunks, and take their expected reads from a plain
// line-by-line parser kept here. The same generated text then goes through the in-memory reader in
// pieces of several sizes and through the streaming reader, whose numbered parts are joined in
// order, so both must agree with that one parser.
const char* kClean = "@r1 desc one\nACGT\n+\nIIII\n@r2\nGGCC\n+r2\n!!~~\n";

// A failure is recorded without stopping the test, and an empty vector comes back in place of the
// reads. Callers that index into the result therefore assert its size first.
std::vector<SequenceRead> read_ok(const std::filesystem::path& p) {
  auto r = read_sequences(p);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : std::vector<SequenceRead>{};
}

TEST(ReadSequences, LenientAboutLayout) {
  TempDir dir;
  test::write_text(dir / "clean.fastq", kClean);
  auto clean = read_ok(dir / "clean.fastq");
  ASSERT_EQ(clean.size(), 2u);
  EXPECT_EQ(clean[0], (SequenceRead{"r1", "r1 desc one", "ACGT", "IIII"}));
  EXPECT_EQ(clean[1], (SequenceRead{"r2", "r2", "GGCC", "!!~~"}));
  // Each variant must give exactly the two reads of the clean file. " @r0" opens no record because
  // '@' has to be the first character of the line, and "@r3" is dropped because the file ends
  // before its quality line.
  struct Case {
    const char* name;
    const char* content;
  } same[] = {
      {"blank line between records", "@r1 desc one\nACGT\n+\nIIII\n\n@r2\nGGCC\n+r2\n!!~~\n"},
      {"CRLF", "@r1 desc one\r\nACGT\r\n+\r\nIIII\r\n@r2\r\nGGCC\r\n+r2\r\n!!~~\r\n"},
      {"trailing blank lines", "@r1 desc one\nACGT\n+\nIIII\n@r2\nGGCC\n+r2\n!!~~\n\n\n"},
      {"no final line feed", "@r1 desc one\nACGT\n+\nIIII\n@r2\nGGCC\n+r2\n!!~~"},
      {"junk and FASTA lines outside records",
       ">x\nAC\n @r0\n@r1 desc one\nACGT\n+\nIIII\nfoo\n@r2\nGGCC\n+r2\n!!~~\n"},
      {"trailing white space", "@r1 desc one \t\nACGT  \n+\nIIII\n@r2\nGGCC\n+r2\n!!~~\n"},
      {"truncated last record", "@r1 desc one\nACGT\n+\nIIII\n@r2\nGGCC\n+r2\n!!~~\n@r3\nAC\n"},
  };
  for (const Case& c : same) {
    SCOPED_TRACE(c.name);
    test::write_text(dir / "x.fastq", c.content);
    EXPECT_EQ(read_ok(dir / "x.fastq"), clean);
  }
}

TEST(ReadSequences, RecordsThatAreNotQuiteFastq) {
  TempDir dir;
  struct Case {
    const char* content;
    // A record is four lines, whatever they contain. "-" passes as the separator, a blank line
    // counts as an empty quality, five qualities may go with two bases, and "@b" right after a
    // header is a sequence. The id ends at the first space, not at a tab, and leading spaces of a
    // sequence stay.
    std::vector<SequenceRead> expected;
  } cases[] = {
      {"", {}},
      {">chr1\nACGT\n>chr2\nGG\n", {}},
      {"@h\n", {}},
      {"@h\nACGT\n", {}},
      {"@h\nACGT\n+\n", {}},
      {"@h\n  ACGT\n-\n\n", {{"h", "h", "  ACGT", ""}}},
      {"@r\tx y\nAC\n+\nIIIII\n", {{"r\tx", "r\tx y", "AC", "IIIII"}}},
      {"@\nAC\n+\nII\n", {{"", "", "AC", "II"}}},
      {"@a\n@b\n+\nII\n", {{"a", "a", "@b", "II"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    test::write_text(dir / "x.fastq", c.content);
    EXPECT_EQ(read_ok(dir / "x.fastq"), c.expected);
  }
}

// Only a last extension of exactly ".gz", in lower case, turns decompression on; the content of
// the file is not consulted.
TEST(ReadSequences, GzipByLastExtensionOnly) {
  TempDir dir;
  test::write_bytes(dir / "reads.fastq.gz", test::gzip(kClean));
  EXPECT_EQ(read_ok(dir / "reads.fastq.gz").size(), 2u);
  // plain text under names that are not ".gz"
  test::write_text(dir / "reads.FASTQ.GZ", kClean);
  test::write_text(dir / "reads.gz.txt", kClean);
  EXPECT_EQ(read_ok(dir / "reads.FASTQ.GZ").size(), 2u);
  EXPECT_EQ(read_ok(dir / "reads.gz.txt").size(), 2u);
  // gzip data under a plain name is not UTF-8
  test::write_bytes(dir / "packed.fastq", test::gzip(kClean));
  // The second byte of a gzip file is 0x8b, which cannot start a UTF-8 character, so the packed
  // bytes are refused as text.
  auto packed = read_sequences(dir / "packed.fastq");
  ASSERT_FALSE(packed.ok());
  EXPECT_EQ(packed.error().text(), "stream did not contain valid UTF-8");
  // an empty ".gz" file holds no reads
  test::write_text(dir / "empty.gz", "");
  EXPECT_TRUE(read_ok(dir / "empty.gz").empty());
}

TEST(ReadSequences, MultiMemberGzip) {
  TempDir dir;
  auto a = test::gzip("@r1\nACGT\n+\nIIII\n");
  // The second member ends in the middle of a sequence line and the third goes on with it. The
  // members must be joined as one stream, with no line break between them, for "GG" and "CC" to
  // become "GGCC".
  auto b = test::gzip("@r2\nGG");
  auto c = test::gzip("CC\n+\n!!~~\n");
  a.insert(a.end(), b.begin(), b.end());
  a.insert(a.end(), c.begin(), c.end());
  test::write_bytes(dir / "multi.fq.gz", a);
  auto reads = read_ok(dir / "multi.fq.gz");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].sequence, "GGCC");
}

TEST(ReadSequences, FailuresKeepTheirTexts) {
  TempDir dir;
  auto gz = test::gzip(kClean);
  // Index 10 is the first byte after the fixed gzip header, provided that test::gzip writes no
  // optional header field such as a file name. Bits 1 and 2 of that byte hold the block type, so
  // setting both gives type 3.
  auto corrupt = gz;
  corrupt[10] |= 0x06;  // the first deflate block claims the reserved block type
  test::write_bytes(dir / "corrupt.fastq.gz", corrupt);
  auto truncated = gz;
  truncated.resize(gz.size() / 2);
  test::write_bytes(dir / "truncated.fastq.gz", truncated);
  test::write_text(dir / "plain.fastq.gz", kClean);
  // 0xE9 announces a three-byte UTF-8 character, but the 'I' after it is no continuation byte.
  test::write_text(dir / "latin1.fastq", "@r1\nACGT\n+\nII\xE9I\n");
  std::filesystem::create_directory(dir / "a-folder.fastq");
  // Errors about the content carry the bare text, while errors from the system start with the
  // path.
  struct Case {
    const char* file;
    std::string error;
  } cases[] = {
      {"corrupt.fastq.gz", "invalid block type"},
      {"truncated.fastq.gz", "unexpected end of gzip stream"},
      {"plain.fastq.gz", "incorrect header check"},
      {"latin1.fastq", "stream did not contain valid UTF-8"},
      {"missing.fastq", (dir / "missing.fastq").string() + ": " + std::strerror(ENOENT)},
      {"a-folder.fastq", (dir / "a-folder.fastq").string() + ": " + std::strerror(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = read_sequences(dir / c.file);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(ReadSequences, LinesLongerThanTheBuffer) {
  TempDir dir;
  std::string seq(300000, 'A');
  // The short record after the long one shows that the reader finds its place again: a sequence
  // line cut in two would shift the four-line count and spoil the second id.
  std::string content = "@long\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n@short\nAC\n+\nII\n";
  test::write_text(dir / "long.fastq", content);
  test::write_bytes(dir / "long.fastq.gz", test::gzip(content));
  for (const char* name : {"long.fastq", "long.fastq.gz"}) {
    auto reads = read_ok(dir / name);
    ASSERT_EQ(reads.size(), 2u) << name;
    EXPECT_EQ(reads[0].sequence, seq);
    EXPECT_EQ(reads[1].id, "short");
  }
}

TEST(ReadSequences, RealFiles) {
  auto data = test::realdata();
  if (data.empty()) GTEST_SKIP() << "no realdata folder";
  auto plain = read_ok(data / "fastq" / "poly_nanosavseq.fastq");
  auto gz = read_ok(data / "fastq" / "poly_nanosavseq.fastq.gz");
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(plain, gz);
  EXPECT_EQ(plain[0].id, "e3cc70d5-90ef-49b6-bbe1-cfef99537d73");
  EXPECT_EQ(read_ok(data / "fastq" / "SRR059298_first5000.fastq.gz").size(), 5000u);
  // the broken copies never fail the lenient reader
  for (const char* name : {"nanosavseq_emptyseq.fastq", "nanosavseq_noidentifier.fastq", "nanosavseq_noplus.fastq",
                           "nanosavseq_noquality.fastq", "nanosavseq_noquality2.fastq", "nanosavseq_noseq.fastq"}) {
    // Only success is required here; how many reads come out of each broken copy is left open.
    EXPECT_TRUE(read_sequences(data / "fastq" / "malformed" / name).ok()) << name;
  }
}

}  // namespace
}  // namespace brinewell::classifier

namespace brinewell::classifier {
namespace {

// The reader's rules one line at a time, the plain way: what the chunked reader must give.
std::vector<SequenceRead> read_line_by_line(std::string_view all) {
  std::vector<SequenceRead> out;
  SequenceRead current;
  // Position in the current record: 0 looks for a header, 1 takes the sequence, 2 passes over the
  // separator unread, and 3 takes the quality and completes the record.
  int want = 0;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t nl = all.find('\n', pos);
    // The end lies past the line feed, or at the end of the text when the last line has none, so
    // pos advances on every round and the loop ends.
    std::size_t end = nl == std::string_view::npos ? all.size() : nl + 1;
    // Only line feeds, carriage returns and spaces are trimmed from the end, which is enough for
    // the generated text, as it contains no tabs.
    std::string_view line = all.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    pos = end;
    if (want == 0) {
      // Skipping leaves want at 0, so stray lines are passed over until one starts with '@'.
      // Inside a record this test is not made, and a quality line of '@' characters stays a
      // quality line.
      if (line.empty() || line.front() != '@') continue;
      current.header = std::string(line.substr(1));
      current.id = current.header.substr(0, current.header.find(' '));
    } else if (want == 1) {
      current.sequence = std::string(line);
    } else if (want == 3) {
      current.quality = std::string(line);
      // A read is stored only at its fourth line, so a record cut off by the end of the text
      // leaves nothing behind.
      out.push_back(current);
    }
    want = (want + 1) % 4;
  }
  return out;
}

// Hands the bytes out in uneven pieces, as a decompressor does.
class PieceSource final : public ByteSource {
 public:
  // The source keeps a view, not a copy: the text must outlive it.
  PieceSource(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  Result<std::size_t> read(std::uint8_t* buffer, std::size_t capacity) override {
    // The offset varies the piece size: with pieces of 1000, the first read gives 1000 bytes, the
    // next 1000 + 1000 % 7 = 1006, and the one after 1000 + 2006 % 7 = 1004. Once all bytes are
    // handed out, n is 0, which marks the end of the stream.
    std::size_t n = std::min({capacity, piece_ + (at_ % 7), bytes_.size() - at_});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

TEST(ReadSequences, RecordsAcrossChunksComeOutAsReadLineByLine) {
  // About 14 MB: records of many lengths, one longer than a chunk, lines between records, CRLF
  // endings, header-like quality lines, and an unfinished record at the end without a line feed.
  std::mt19937 rng(3);
  std::string all;
  for (int i = 0; all.size() < (14u << 20); ++i) {
    // Ordinary records take about 4,000 bytes at most, so record 700 is reached well before 14 MB.
    // Its two long lines alone add 10 MB.
    std::size_t length = i == 700 ? (5u << 20) : 1 + rng() % 2000;
    std::string seq(length, "ACGT"[i % 4]);
    std::string quality(length, i % 3 ? 'I' : '@');
    const char* end = i % 5 ? "\n" : "\r\n";
    if (i % 11 == 0) all += "stray line\n\n";
    all += "@read" + std::to_string(i) + (i % 2 ? " extra words" : "") + end + seq + end + "+" + end + quality + end;
  }
  all += "@unfinished\nACGT\n+";
  const auto expected = read_line_by_line(all);
  ASSERT_GT(expected.size(), 2000u);
  for (std::size_t piece : {1000u, 65536u, 1u << 20}) {
    PieceSource source(all, piece);
    auto got = read_sequences_from(source);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_TRUE(*got == expected) << "pieces of " << piece;
  }
  // Streamed from a file, without the reads kept: the parts handed on are the reads, in part
  // order, and their count is the file's. A sink that fails ends the file with its error.
  TempDir dir;
  test::write_text(dir / "reads.fastq", all);
  // The lock lets the sink be called from several threads, and the map keyed by part number makes
  // the order of arrival irrelevant.
  std::mutex held;
  std::map<std::size_t, std::vector<SequenceRead>> parts;
  auto streamed = stream_sequences(dir / "reads.fastq", [&](std::size_t part, std::span<const SequenceRead> reads) {
    const std::lock_guard lock(held);
    parts[part].assign(reads.begin(), reads.end());
    return Status(Ok{});
  });
  ASSERT_TRUE(streamed.ok()) << streamed.error().text();
  EXPECT_EQ(*streamed, expected.size());
  // With a single part, neither the joining order nor the refusal of part 1 below would be put to
  // the test.
  ASSERT_GE(parts.size(), 2u);
  std::vector<SequenceRead> joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // As many keys as parts, with each number from 0 up present, means that no part is missing.
    // The check also keeps parts[i] from inserting an empty one.
    ASSERT_TRUE(parts.contains(i)) << "part " << i;
    joined.insert(joined.end(), parts[i].begin(), parts[i].end());
  }
  EXPECT_TRUE(joined == expected);
  auto refused_part = stream_sequences(dir / "reads.fastq", [](std::size_t part, std::span<const SequenceRead>) {
    return part == 1 ? Status(make_error(ErrorKind::OutOfMemory, "no room for part 1")) : Status(Ok{});
  });
  ASSERT_FALSE(refused_part.ok());
  EXPECT_EQ(refused_part.error().text(), "no room for part 1");
  EXPECT_EQ(refused_part.error().kind, ErrorKind::OutOfMemory);

  // A bad byte far into the file fails it, as does a failing source after good chunks.
  std::string bad = all;
  // 0xff occurs nowhere in valid UTF-8.
  bad[bad.size() - 3000] = '\xff';
  PieceSource bad_source(bad, 65536);
  auto refused = read_sequences_from(bad_source);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "stream did not contain valid UTF-8");
  auto gz = test::gzip(all);
  // The last 8 bytes of a gzip member are its checksum and length, so this cut also takes away
  // compressed data.
  gz.resize(gz.size() - 100);
  MemorySource truncated({reinterpret_cast<const std::uint8_t*>(gz.data()), gz.size()});
  auto source = make_gzip_source(std::make_unique<MemorySource>(truncated));
  auto cut = read_sequences_from(*source);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text(), "unexpected end of gzip stream");
}

// A line past the limit ends the file with its number, counted over every chunk before it; the
// limit is small here, so that the records before it span chunks.
TEST(ReadSequences, ALineTooLongEndsTheFileNamingIt) {
  std::string records;
  while (records.size() < (9u << 20)) records += "@r\nACGT\n+\nIIII\n";
  // Each record has 15 bytes and 4 lines. Passing 9 MiB takes 629,146 records, so lines is
  // 2,516,584 and the sequence line of the next record is number lines + 2.
  const std::uint64_t lines = std::count(records.begin(), records.end(), '\n');
  struct Case {
    std::string stream;
    std::string error;
  };
  const Case cases[] = {
      {records + "@r\n12345678\n+\n12345678", ""},
      {records + "@r\n123456789\n+\nIIII\n",
       "line " + std::to_string(lines + 2) + " of reads.fastq is longer than 8 bytes"},
      {records + "stray line!\n", "line " + std::to_string(lines + 1) + " of reads.fastq is longer than 8 bytes"},
      {std::string(20u << 20, '\0'), "line 1 of reads.fastq is longer than 8 bytes"},
  };
  for (const auto& c : cases) {
    PieceSource source(c.stream, 65536);
    auto got = read_sequences_from(source, "reads.fastq", 8);
    EXPECT_EQ(got.ok() ? "" : got.error().text(), c.error);
  }
}

}  // namespace
}  // namespace brinewell::classifier
