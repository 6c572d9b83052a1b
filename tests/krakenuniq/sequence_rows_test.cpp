/*
 * Builds the three kinds of rows in the sequence command's reply from small hand-made inputs and
 * checks both their values and their JSON text. Raw rows come from FASTQ records and keep the
 * command's ids as they were sent, while report rows and per-read rows parse and normalise them
 * and fail on a bad one. The small helpers make ids, rows and entries, and json_of turns a value
 * into text for comparison. The last tests put all three lists into one SequenceReport and hold
 * its writer to the text of a plain row-by-row writer, including lists that are empty, texts that
 * need escapes and invalid UTF-8.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "src/krakenuniq/float_text.hpp"
#include "src/krakenuniq/raw_sequence_row.hpp"
#include "src/krakenuniq/report_rows.hpp"
#include "src/krakenuniq/stdout_rows.hpp"

namespace brinewell::krakenuniq {
namespace {

using nlohmann::ordered_json;

// The four ids differ, so a value written to the wrong field shows up. They are in lower case with
// hyphens, the form that normalised ids are compared with.
const std::string pid = "11111111-2222-4333-8444-555555555555";
const std::string uid = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const std::string oid = "01234567-89ab-4cde-8f01-23456789abcd";
const std::string sid = "fedcba98-7654-4321-8fed-cba987654321";

// The command's ids as the page sends them.
ProcessingIds page_ids(std::string processed, std::string user, std::string org, std::string sample) {
  // The four parameters are all strings, so the compiler won't notice a swapped pair: the order is
  // processed, user, org, sample. "raw" is no UUID, yet report and per-read rows are built with
  // it, so neither kind may start to parse raw_data_id.
  return {.sample_id = std::move(sample),
          .org_id = std::move(org),
          .user_id = std::move(user),
          .raw_data_id = "raw",
          .processed_data_id = std::move(processed)};
}

// Does not look at the writer's error state. A test that expects a refusal keeps its own
// JsonWriter and asks ok().
template <class T>
std::string json_of(const T& value) {
  std::string out;
  JsonWriter w(out);
  write_json(w, value);
  return out;
}

// An id with every byte equal, easy to spot in text: 0xab gives
// "abababab-abab-abab-abab-abababababab".
RowId fixed_id(std::uint8_t fill) {
  RowId id;
  id.fill(fill);
  return id;
}

// The sequence is made as long as the quality, so a test that needs a text of a certain length or
// content only has to pass the quality.
RawSequenceRow raw_row(const std::string& header, const std::string& quality = "II") {
  UuidSource fresh;
  auto ids = std::make_shared<const ProcessingIds>(
      ProcessingIds{.sample_id = "S", .org_id = "O", .user_id = "U", .raw_data_id = "R", .processed_data_id = "P"});
  return build_raw_sequence_row(io::FastqRecord{header, std::string(quality.size(), 'A'), quality}, ids, fresh);
}

// Counts, coverage and percentage keep the defaults of ReportEntry; a test sets the ones it
// checks.
ReportEntry entry(TaxId taxon, std::optional<TaxId> parent, std::vector<TaxId> children) {
  ReportEntry e;
  e.taxon = taxon;
  e.parent = parent;
  e.children = std::move(children);
  e.name = "taxon " + std::to_string(taxon);
  e.rank = "rank";
  return e;
}

// Two fields do not follow the header's own names: parent_read_id repeats the feature id "r1"
// although the header says zzz, and the header's sample_id goes to sample_id_fastq, apart from the
// sample id of the command.
TEST(RawSequenceRow, HeaderFields) {
  auto row = raw_row(
      "@r1 runid=abc read=12 ch=7 start_time=t0 flow_cell_id=fc1 protocol_group_id=p1 sample_id=s1 barcode=b1 "
      "barcode_alias=a1 parent_read_id=zzz basecall_model_version_id=m1");
  EXPECT_EQ(row.text(row.feature_id), "r1");
  EXPECT_EQ(row.parent_read_id(), "r1");
  EXPECT_EQ(row.text(row.run_id), "abc");
  EXPECT_EQ(row.read, 12);
  EXPECT_EQ(row.ch, 7);
  EXPECT_EQ(row.text(row.start_time), "t0");
  EXPECT_EQ(row.text(row.flow_cell_id), "fc1");
  EXPECT_EQ(row.text(row.protocol_group_id), "p1");
  EXPECT_EQ(row.text(row.sample_id_fastq), "s1");
  EXPECT_EQ(row.text(row.barcode), "b1");
  EXPECT_EQ(row.text(row.barcode_alias), "a1");
  EXPECT_EQ(row.text(row.basecall_model_version_id), "m1");
}

// A field that the header lacks is an empty text, or 0 for the numbers.
TEST(RawSequenceRow, HeaderTokenRules) {
  auto bare = raw_row("@r2");
  EXPECT_EQ(bare.text(bare.feature_id), "r2");
  EXPECT_EQ(bare.text(bare.run_id), "");
  EXPECT_EQ(bare.text(bare.barcode), "");
  EXPECT_EQ(bare.read, 0);
  EXPECT_EQ(bare.ch, 0);

  // The value must be a whole signed 32-bit decimal with at most one sign, otherwise it counts as
  // 0. So 2147483647 is kept and 2147483648, one too many, gives 0, while -2147483648 still fits.
  // "4x" is not cut down to 4, and of two read tokens the later one is used.
  struct Case {
    const char* token;
    std::int32_t read;
  } cases[] = {{"read=x12", 0},
               {"read=+", 0},
               {"read=-3", -3},
               {"read=+7", 7},
               {"read=2147483647", 2147483647},
               {"read=2147483648", 0},
               {"read=-2147483648", -2147483648},
               {"read=", 0},
               {"read=+-3", 0},
               {"read=12 read=13", 13},
               {"read=4x", 0}};
  for (const auto& c : cases) EXPECT_EQ(raw_row(std::string("@r ") + c.token).read, c.read) << c.token;

  // Several "@" are stripped, a later "@" token wins, Unicode white space separates tokens.
  auto at = raw_row(
      "@@r1\xE2\x80\x83"
      "ch=5\t\t@r9  runid=x\xC2\xA0"
      "barcode=b");
  // E2 80 83 is an em space and C2 A0 a no-break space in UTF-8. The literal is split after each
  // because a hex escape takes in every hex digit that follows, and the next letters, c and b, are
  // hex digits.
  EXPECT_EQ(at.text(at.feature_id), "r9");
  EXPECT_EQ(at.ch, 5);
  EXPECT_EQ(at.text(at.run_id), "x");
  EXPECT_EQ(at.text(at.barcode), "b");
}

// The median is taken over the byte values themselves, with no quality offset subtracted. "AB" is
// 65 and 66, so 65.5; "BAC" has to be put in order first to give 66; "!I" is (33 + 73) / 2 = 53.
// An empty quality gives 0.
TEST(RawSequenceRow, QualityMedian) {
  EXPECT_EQ(quality_median("AB"), 65.5);
  EXPECT_EQ(quality_median("BAC"), 66);
  EXPECT_EQ(quality_median("IIII"), 73);
  EXPECT_EQ(quality_median("!I"), 53);
  EXPECT_EQ(quality_median(""), 0);
  EXPECT_EQ(quality_median("~!~"), 126);
}

// Raw rows pass the ids on as text: "not a uuid" and the upper-case id in braces come out
// unchanged, where the other row kinds would refuse the first and rewrite the second. The quality
// bytes are 33, 34 and 126, hence the median of 34.
TEST(RawSequenceRow, JsonKeysValuesAndUnparsedIds) {
  auto ids = std::make_shared<const ProcessingIds>(ProcessingIds{.sample_id = "not a uuid",
                                                                 .org_id = "org",
                                                                 .user_id = "{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}",
                                                                 .raw_data_id = "raw",
                                                                 .processed_data_id = "P"});
  UuidSource fresh;
  RawSequenceRow row = build_raw_sequence_row({"@r1 read=3 ch=-2 runid=q\"x", "ACG", "!\"~"}, ids, fresh);
  // The builder gives the row a fresh id, so it is replaced by a known one before the whole text
  // is compared.
  row.id = fixed_id(0xab);
  EXPECT_EQ(json_of(row),
            R"({"id":"abababab-abab-abab-abab-abababababab","feature_id":"r1","sequence":"ACG","quality":"!\"~",)"
            R"("quality_median":34,"run_id":"q\"x","read":3,"ch":-2,"start_time":"","sample_id_fastq":"","barcode":"",)"
            R"("barcode_alias":"","parent_read_id":"r1","basecall_model_version_id":"","flow_cell_id":"",)"
            R"("protocol_group_id":"","user_id":"{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}","org_id":"org",)"
            R"("sample_id":"not a uuid","raw_data_id":"raw"})");
}

TEST(RowIds, Normalisation) {
  // Upper case, missing hyphens, braces and the urn:uuid: prefix all lead to this one form.
  const std::string want = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  for (const char* form : {"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",
                           "aaaaaaaabbbb4ccc8dddeeeeeeeeeeee", "{aaaaaaaa-bbbb-4ccc-8ddd-EEEEEEEEEEEE}",
                           "urn:uuid:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"})
    EXPECT_EQ(normalised_uuid(form), want) << form;
  // In order: nothing at all, one digit short, a letter that is not hex, round brackets in place
  // of braces, and an underscore where a hyphen belongs.
  for (const char* bad : {"", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeee", "gaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",
                          "(aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee)", "aaaaaaaa_bbbb-4ccc-8ddd-eeeeeeeeeeee"})
    EXPECT_EQ(normalised_uuid(bad), std::nullopt) << bad;
}

// The text has just enough digits to tell the float from its neighbours and never an exponent.
// That is why 0.05f gives "0.05" and not the longer value it is stored as, 1e-7f is written out
// with its zeros, and a whole number has no ".0".
TEST(FloatText, ShortestPositionalDigits) {
  EXPECT_EQ(float_text(2.0f), "2");
  EXPECT_EQ(float_text(0.0f), "0");
  EXPECT_EQ(float_text(0.25f), "0.25");
  EXPECT_EQ(float_text(0.5f), "0.5");
  EXPECT_EQ(float_text(1e-7f), "0.0000001");
  EXPECT_EQ(float_text(-1.5f), "-1.5");
  EXPECT_EQ(float_text(1e10f), "10000000000");
  EXPECT_EQ(float_text(0.05f), "0.05");
  EXPECT_EQ(float_text(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(float_text(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(float_text(-std::numeric_limits<float>::infinity()), "-inf");
}

// The score is reads / k-mers * e^(e^coverage). For 10, 40 and 0 that is 0.25 * e = 0.6796, and
// with coverage 1 it is 0.25 * e^e = 3.788. No k-mers gives 0 instead of a division by zero. With
// coverage 7 the exponent is about 1097, beyond what a double can hold, so the result is infinite.
TEST(ReportRows, EScore) {
  EXPECT_NEAR(e_score(10, 40, 0), 0.6796, 1e-4);
  EXPECT_NEAR(e_score(10, 40, 1), 3.788, 1e-3);
  EXPECT_EQ(e_score(10, 0, 1), 0);
  EXPECT_EQ(e_score(0, 5, 0.5f), 0);
  EXPECT_TRUE(std::isinf(e_score(1, 5, 7)));
}

// The list is a single text in braces with quoted ids and no spaces, not a JSON array, so inside a
// row its quotes are escaped once more.
TEST(ReportRows, ChildrenIdsText) {
  EXPECT_EQ(serialize_children_ids({}), "{}");
  EXPECT_EQ(serialize_children_ids({fixed_id(0x11)}), "{\"11111111-1111-1111-1111-111111111111\"}");
  EXPECT_EQ(serialize_children_ids({fixed_id(0x11), fixed_id(0x2f)}),
            "{\"11111111-1111-1111-1111-111111111111\",\"2f2f2f2f-2f2f-2f2f-2f2f-2f2f2f2f2f2f\"}");
}

TEST(ReportRows, TreeLinksAndValues) {
  // Root 1 -> 2 -> (562, 561); 3 and 999 have no entry of their own.
  std::vector<ReportEntry> entries = {entry(1, std::nullopt, {2, 3}), entry(2, 1, {562, 999, 561}), entry(562, 2, {}),
                                      entry(561, 2, {})};
  // A third of 100 has no exact float, which lets the percentage check below see how many digits
  // are written.
  entries[2].percentage = 100.0f / 3.0f;
  entries[2].reads = 1234;
  entries[2].tax_reads = 10;
  entries[2].kmers = 40;
  entries[2].dup = 2.0f;
  entries[2].cov = 0.25f;
  entries[3].tax_reads = 1;
  entries[3].kmers = 5;
  entries[3].cov = 7;
  auto rows = build_report_rows(entries, page_ids(pid, uid, oid, sid));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 4u);
  const auto& r = *rows;
  EXPECT_EQ(r[0].parent_id, std::nullopt);
  // Taxon 3 is a child in the entry but has no row to point to, so it is left out; 999 is dropped
  // from the next row in the same way. The children that remain keep the order of the entry, 562
  // before 561.
  EXPECT_EQ(r[0].children_ids, serialize_children_ids({r[1].id}));
  EXPECT_EQ(r[1].parent_id, r[0].id);
  EXPECT_EQ(r[1].children_ids, serialize_children_ids({r[2].id, r[3].id}));
  EXPECT_EQ(r[3].children_ids, "{}");

  auto row = ordered_json::parse(json_of(r[2]));
  std::vector<std::string> keys;
  for (auto& [k, v] : row.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "percentage", "reads", "tax_reads", "kmers", "duplication",
                                            "tax_name", "parent_id", "children_ids", "processed_data_id", "user_id",
                                            "org_id", "sample_id", "tax_id", "rank", "coverage", "e_score"}));
  // Counts, duplication and coverage are written as strings, while tax_id, percentage and e_score
  // are numbers. Readers of the reply depend on the type as well as on the value.
  EXPECT_EQ(row["reads"], "1234");
  EXPECT_EQ(row["tax_reads"], "10");
  EXPECT_EQ(row["kmers"], "40");
  EXPECT_EQ(row["duplication"], "2");
  EXPECT_EQ(row["coverage"], "0.25");
  EXPECT_EQ(row["tax_id"], 562);
  EXPECT_EQ(row["tax_name"], "taxon 562");
  EXPECT_EQ(row["parent_id"], format_uuid(r[1].id));
  // Here 10 / 40 = 0.25 and the coverage is 0.25 too. The first factor uses tax_reads, not reads,
  // which is 1234 in this entry.
  EXPECT_NEAR(row["e_score"].get<double>(), 0.25 * std::exp(std::exp(0.25)), 1e-12);
  // Searched in the text, because the digits are the point: the same float widened to a double
  // would be written as 33.33333206176758.
  EXPECT_NE(json_of(r[2]).find("\"percentage\":33.333332,"), std::string::npos);
  // e^(e^7) overflows: e_score is null.
  EXPECT_TRUE(ordered_json::parse(json_of(r[3]))["e_score"].is_null());
  EXPECT_TRUE(ordered_json::parse(json_of(r[0]))["parent_id"].is_null());
}

// Taxon 5 has two entries and each keeps its row, but the root's single child can point to only
// one of them: the row at index 2, not the one at index 1.
TEST(ReportRows, LaterEntryOfTheSameTaxonWins) {
  std::vector<ReportEntry> entries = {entry(1, std::nullopt, {5}), entry(5, 1, {}), entry(5, 1, {})};
  auto rows = build_report_rows(entries, page_ids(pid, uid, oid, sid));
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].children_ids, serialize_children_ids({(*rows)[2].id}));
}

// Each id is sent in another form: in braces, in upper case, with the urn prefix, and as 32 digits
// without hyphens.
TEST(ReportRows, IdsAreNormalised) {
  auto rows = build_report_rows({entry(1, std::nullopt, {})},
                                page_ids("{" + pid + "}", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "urn:uuid:" + oid,
                                         "fedcba9876544321"
                                         "8fedcba987654321"));
  ASSERT_TRUE(rows);
  auto row = ordered_json::parse(json_of((*rows)[0]));
  EXPECT_EQ(row["processed_data_id"], pid);
  EXPECT_EQ(row["user_id"], uid);
  EXPECT_EQ(row["org_id"], oid);
  EXPECT_EQ(row["sample_id"], sid);
}

// With several bad ids the error names the first one checked, and the order depends on the row
// kind. Report rows look at processed_data_id before user_id; per-read rows look at user_id and
// org_id before processed_data_id. The fourth case shows it: processed and org are both bad, and
// each kind names a different one.
TEST(RowIds, FirstInvalidIdInEachRowKindsOrder) {
  struct Case {
    std::string processed, user, org, sample;
    const char* report_error;
    const char* stdout_error;
  } cases[] = {
      {"x", "x", "x", "x", "Invalid processed_data_id UUID", "Invalid user_id UUID"},
      {pid, "x", "x", "x", "Invalid user_id UUID", "Invalid user_id UUID"},
      {"x", uid, oid, sid, "Invalid processed_data_id UUID", "Invalid processed_data_id UUID"},
      {"x", uid, "x", sid, "Invalid processed_data_id UUID", "Invalid org_id UUID"},
      {pid, uid, oid, "x", "Invalid sample_id UUID", "Invalid sample_id UUID"},
  };
  ClassifiedRead read;
  read.id = "r";
  for (const auto& c : cases) {
    auto report = build_report_rows({entry(1, std::nullopt, {})}, page_ids(c.processed, c.user, c.org, c.sample));
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), AppError::other(c.report_error));
    auto per_read =
        build_stdout_rows(std::vector<ClassifiedRead>{read}, page_ids(c.processed, c.user, c.org, c.sample));
    ASSERT_FALSE(per_read);
    EXPECT_EQ(per_read.error(), AppError::other(c.stdout_error));
  }
  // Nothing to build: nothing is parsed.
  EXPECT_TRUE(build_report_rows({}, page_ids("x", "x", "x", "x")));
  EXPECT_TRUE(build_stdout_rows(std::vector<ClassifiedRead>{}, page_ids("x", "x", "x", "x")));
}

TEST(StdoutRows, ValuesAndJson) {
  std::vector<ClassifiedRead> records(3);
  records[0] = {"read1", "562:2 A:3", std::nullopt, 35, U'C', 562};
  records[1] = {"short", "0:0", std::nullopt, 0, U'U', 0};
  // Values too large for the row's 32-bit fields keep their low 32 bits: a length of 2^32 + 7
  // becomes 7, and taxon 0xFFFFFFFF becomes -1. The letter X shows that only C counts as
  // classified, whatever the taxon.
  records[2] = {"wide", "0:1", std::nullopt, (std::uint64_t{1} << 32) + 7, U'X', 0xFFFFFFFFu};
  auto rows = build_stdout_rows(records, page_ids("{" + pid + "}", uid, oid, sid));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ(records[0].id, "read1");  // read, not consumed
  auto& r = *rows;
  r[0].id = fixed_id(0x00);
  EXPECT_EQ(json_of(r[0]), R"({"id":"00000000-0000-0000-0000-000000000000","classified":true,"feature_id":"read1",)"
                           R"("tax_id":562,"read_length":35,"hit_data":"562:2 A:3","user_id":")" +
                               uid + R"(","org_id":")" + oid + R"(","sample_id":")" + sid +
                               R"(","processed_data_id":")" + pid + R"("})");
  EXPECT_FALSE(r[1].classified);
  EXPECT_EQ(r[1].tax_id, 0);
  EXPECT_EQ(r[1].read_length, 0);
  EXPECT_FALSE(r[2].classified);
  EXPECT_EQ(r[2].tax_id, -1);
  EXPECT_EQ(r[2].read_length, 7);
}

// An empty list is still written as [], so all three keys are there in every report.
TEST(SequenceReport, KeysInOrder) {
  SequenceReport report;
  EXPECT_EQ(json_of(report),
            R"({"processed_kraken_uniq_report":[],"processed_kraken_uniq_stdout":[],"raw_sequences":[]})");
}

// The report row after row with JsonWriter, as the reply was written before it was cut into parts.
std::string serial_json(const SequenceReport& report) {
  std::string out;
  JsonWriter w(out);
  // Keys and their order are spelled out by hand here, independent of the report's own writer. A
  // key changed there has to be changed here as well.
  w.begin_object().key("processed_kraken_uniq_report").begin_array();
  for (const auto& row : report.processed_kraken_uniq_report) write_json(w, row);
  w.end_array().key("processed_kraken_uniq_stdout").begin_array();
  for (const auto& row : report.processed_kraken_uniq_stdout) write_json(w, row);
  w.end_array().key("raw_sequences").begin_array();
  for (const auto& row : report.raw_sequences) write_json(w, row);
  w.end_array().end_object();
  return out;
}

// Rows of each kind with texts that need escapes, non-ASCII letters and every float form.
SequenceReport sample_report(std::size_t taxa, std::size_t reads, std::size_t raw) {
  SequenceReport report;
  auto ids = std::make_shared<const ProcessedRowIds>(ProcessedRowIds{pid, uid, oid, sid});
  std::vector<EntryWithId> entries;
  for (std::size_t i = 0; i < taxa; ++i) {
    // Taxa are numbered from 1; the first is the root, without a parent, and the others hang
    // directly below it.
    ReportEntry e = entry(static_cast<TaxId>(i + 1), i ? std::optional<TaxId>(1) : std::nullopt, {});
    e.name = i % 2 ? "Bacillus \"quoted\" caf\xc3\xa9" : "tab\there";
    e.cov = i % 3 == 0 ? 7.0f : 0.25f;  // e^(e^7) is written null
    // The first entry has no reads and no k-mers, so it covers the zero case of the score; each
    // later one has a ratio of 0.5.
    e.tax_reads = static_cast<std::uint32_t>(i);
    e.kmers = static_cast<std::uint32_t>(2 * i);
    e.percentage = 100.0f / 3;
    // The index is cut to one byte, so row ids stay distinct only up to 256 taxa.
    entries.emplace_back(std::move(e), fixed_id(static_cast<std::uint8_t>(i)));
  }
  // Starts at 1, so entries[0] is not touched when there are no taxa.
  for (std::size_t i = 1; i < taxa; ++i) entries[0].first.children.push_back(static_cast<TaxId>(i + 1));
  // Rows find their parent and children through this map, so it is built after the entries are
  // complete and before the first row.
  TaxonRowMap map = build_taxon_row_map(entries);
  for (const auto& e : entries) report.processed_kraken_uniq_report.push_back(build_report_row(e, map, ids));
  std::vector<ClassifiedRead> records;
  // Reads 0, 5, 10 and so on are unclassified, and the read length is the index.
  for (std::size_t i = 0; i < reads; ++i)
    records.push_back({"read" + std::to_string(i), i % 5 ? "562:" + std::to_string(i) + " A:3" : "0:0", std::nullopt, i,
                       i % 5 ? U'C' : U'U', i % 5 ? 562u : 0u});
  report.processed_kraken_uniq_stdout =
      std::move(build_stdout_rows(std::move(records), page_ids(pid, uid, oid, sid)).value());
  // Odd rows have a short quality with a quote and a backslash; even rows have 1 to 299 plain
  // characters, so the rows differ widely in length. CE BB in the run id is a Greek lambda.
  for (std::size_t i = 0; i < raw; ++i)
    report.raw_sequences.push_back(raw_row(
        "@r" + std::to_string(i) + " runid=\xce\xbb read=" + std::to_string(i) + " ch=-" + std::to_string(i % 7),
        i % 2 ? "I\"\\!~" : std::string(i % 300 + 1, '5')));
  return report;
}

TEST(SequenceReport, PartsWrittenInParallelGiveTheSerialText) {
  // Row counts around the parts' size, lists left empty on either side, nothing at all, and enough
  // parts that a moved report is written in steps of several parts across the lists' borders.
  const std::size_t cases[][3] = {{0, 0, 1},    {1, 0, 0},    {0, 1, 0}, {3, 2047, 2048},  {2, 2049, 4097},
                                  {0, 6000, 0}, {5, 0, 5000}, {0, 0, 0}, {1, 20000, 21000}};
  // Each triple gives the number of taxa, of classified or unclassified reads, and of raw rows.
  for (const auto& c : cases) {
    SequenceReport report = sample_report(c[0], c[1], c[2]);
    const std::string expected = serial_json(report);
    // This write has to come before the moved one, which empties the report.
    EXPECT_EQ(json_of(report), expected) << c[0] << " " << c[1] << " " << c[2];
    // Inside a result object, as the reply has it; a moved report writes the same and is emptied.
    std::string out;
    JsonWriter w(out);
    w.begin_object().field("status", "Success").key("report");
    write_json(w, std::move(report));
    w.end_object();
    EXPECT_EQ(out, R"({"status":"Success","report":)" + expected + "}");
    EXPECT_TRUE(report.raw_sequences.empty());
    EXPECT_TRUE(ordered_json::accept(out));
  }
}

// The parallel parts scan texts many bytes at a time: every byte that must be escaped, or that
// starts a check of the encoding, is found at every place of a long text and around each step.
TEST(SequenceReport, TextsAreEscapedAsTheSerialWriterDoesAtEveryPlace) {
  // Besides quote, backslash and control characters there are 0x1f, the last byte that JSON
  // requires to be escaped, 0x7f, which needs no escape, letters of two and three bytes, and three
  // specials in a row.
  const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "caf\xc3\xa9", "\xe2\x80\xa8", "\"\\\t"};
  SequenceReport report;
  for (const auto& special : specials)
    for (std::size_t at = 0; at <= 40; ++at) {
      // Each text has 40 filler characters, split before and after the special, so it moves
      // through 41 places.
      std::string text = std::string(at, 'I') + special + std::string(40 - at, '5');
      // A tab ends the header's first token, so the quality is the field that is sure to carry the
      // whole text.
      report.raw_sequences.push_back(raw_row("@r" + text, text));
    }
  report.raw_sequences.push_back(raw_row("@plain", std::string(100, '~')));
  EXPECT_EQ(json_of(report), serial_json(report));

  // 0xff cannot occur in UTF-8. The places lie at the start of the text and on or next to
  // multiples of 16, where a scan by blocks could miss a byte.
  for (std::size_t at : {0, 15, 16, 17, 31, 33}) {
    SequenceReport bad;
    bad.raw_sequences.push_back(raw_row("@r", std::string(at, 'I') + "\xff" + std::string(20, 'I')));
    std::string out;
    JsonWriter w(out);
    write_json(w, bad);
    EXPECT_FALSE(w.ok()) << at;
  }
}

TEST(SequenceReport, InvalidUtf8IsRefusedAsBefore) {
  SequenceReport report = sample_report(2, 3000, 10);
  // The bad name sits in the first list, with thousands of good rows after it: the later parts
  // must not hide the failure, and the message must be the writer's usual one.
  report.processed_kraken_uniq_report[1].tax_name = "bad \xff name";
  std::string out;
  JsonWriter w(out);
  write_json(w, report);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(*w.error(), "invalid UTF-8 in a text value");
}

}  // namespace
}  // namespace brinewell::krakenuniq
