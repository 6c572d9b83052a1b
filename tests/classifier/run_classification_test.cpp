// The engine's entry point: load order, errors, flags, and real reads against real genomes.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <map>
#include <optional>

#include "brinewell/classifier.hpp"
#include "brinewell/classifier/fastq.hpp"
#include "brinewell/classifier/krakendb.hpp"
#include "brinewell/classifier/taxdb.hpp"
#include "builder.hpp"
#include "classify/classify.hpp"
#include "classify/classify_stats.hpp"
#include "fasta.hpp"
#include "support.hpp"
#include "tests/support/files.hpp"

namespace brinewell::classifier {
namespace {

using test::TempDir;

// Two made-up genomes under one genus, a database of them, and a read file.
class EntryPoint : public ::testing::Test {
 protected:
  // Builds the database on disk from 31-mers with 6-base minimizers, then writes three reads of 40
  // bases: one cut from each genome and one of N only. Each read has 40 - 31 + 1 = 10 k-mers, the
  // number the tests find again in the hit lists.
  void SetUp() override {
    std::string taxdb = "1\t1\troot\tno rank\n10\t1\tGenus\tgenus\n11\t10\tA\tspecies\n12\t10\tB\tspecies\n";
    builddb::DatabaseBuilder b({31, 6, 2}, parse_taxonomy(taxdb, "").value().parents);
    b.add_sequence(genome_a, 11);
    b.add_sequence(genome_b, 12);
    ASSERT_TRUE(b.write(dir.path(), taxdb).ok());
    test::write_text(dir / "reads.fastq", "@a1\n" + genome_a.substr(0, 40) + "\n+\n" + std::string(40, 'I') + "\n" +
                                              "@b1\n" + genome_b.substr(5, 40) + "\n+\n" + std::string(40, 'I') + "\n" +
                                              "@u1\n" + std::string(40, 'N') + "\n+\n" + std::string(40, 'I') + "\n");
  }
  // Runs the engine on the fixture's database. By default the records carry no sequence,
  // unclassified reads get a record as well, and a report is made; the tests switch one or more of
  // these.
  Result<ClassificationResult> run(std::vector<std::filesystem::path> files, bool keep = false, bool skip = false,
                                   bool report = true) {
    return run_classification({.kdb = path("database.kdb"),
                               .idx = path("database.idx"),
                               .counts = path("database.kdb.counts"),
                               .taxdb = path("taxDB")},
                              files, {.keep_sequence = keep, .skip_unclassified = skip, .make_report = report});
  }
  // The database options take strings, whereas the read files are passed as paths.
  std::string path(const char* name) const { return (dir / name).string(); }

  TempDir dir;
  std::string genome_a = "ACGTTGCATGCATGCAAGGCTTACCGATTAGGCATCGATCGGATCCAGTTACGATCGGCATGCA";
  std::string genome_b = "TTGACCAGTAGGACTTACGATCAGGCATTACGGATCAGTCAGGATTACAGGACTTTAGCCAGT";
};

TEST_F(EntryPoint, ClassifiesAndReports) {
  // The second argument keeps the sequences, which is why the first record can be compared with
  // the bases it was cut from.
  auto r = run({dir / "reads.fastq"}, true);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->records.size(), 3u);
  EXPECT_EQ(r->records[0].taxon, 11u);
  EXPECT_EQ(r->records[0].hit_list, "11:10");
  EXPECT_EQ(r->records[0].sequence, std::optional<std::string>(genome_a.substr(0, 40)));
  EXPECT_EQ(r->records[1].taxon, 12u);
  // All ten k-mers of the third read hold an N, so they are listed under A instead of a taxon and
  // the read stays unclassified.
  EXPECT_EQ(r->records[2].status, U'U');
  EXPECT_EQ(r->records[2].hit_list, "A:10");
  ASSERT_EQ(r->classified_sequences.size(), 2u);
  EXPECT_EQ(r->classified_sequences[1].id, "b1");
  ASSERT_EQ(r->unclassified_sequences.size(), 1u);
  ASSERT_TRUE(r->report_entries.has_value());
  // 11 and 12 have one clade read each, so the lower id comes first.
  std::vector<TaxId> order;
  for (const auto& e : *r->report_entries) order.push_back(e.taxon);
  EXPECT_EQ(order, (std::vector<TaxId>{1, 10, 11, 12}));
  // The unclassified read counts in the total: two of three reads reach the root, about 66.67 %.
  EXPECT_NEAR(r->report_entries->front().percentage, 200.0f / 3.0f, 1e-4);
  EXPECT_EQ((*r->report_entries)[1].name, "Genus");
  // each species: 10 distinct k-mers found out of its genome's 34
  EXPECT_EQ((*r->report_entries)[2].kmers, 10u);
  // Genome A has 64 bases, so 64 - 31 + 1 = 34 k-mers, of which its read covers 10.
  EXPECT_FLOAT_EQ((*r->report_entries)[2].cov, 10.0f / 34.0f);
  EXPECT_EQ(r->names->at(11), "A");
  EXPECT_EQ(r->ranks->at(10), "genus");
  EXPECT_EQ(r->taxon_counts.at(11).read_count, 1u);
}

TEST_F(EntryPoint, FlagsAndEmptyInput) {
  // Skipping unclassified reads drops their records only; the read itself is still handed back
  // among the unclassified sequences.
  auto skip = run({dir / "reads.fastq"}, false, true, false);
  ASSERT_TRUE(skip.ok());
  EXPECT_EQ(skip->records.size(), 2u);
  EXPECT_EQ(skip->unclassified_sequences.size(), 1u);
  EXPECT_FALSE(skip->report_entries.has_value());
  EXPECT_FALSE(skip->records[0].sequence.has_value());
  // Spelled out because run() has no parameters for keep_reads and compact_records. Apart from
  // these two and the report, the options match the run above, so its records serve as the
  // expected values.
  auto compact = run_classification({.kdb = path("database.kdb"),
                                     .idx = path("database.idx"),
                                     .counts = path("database.kdb.counts"),
                                     .taxdb = path("taxDB")},
                                    {dir / "reads.fastq"},
                                    {.skip_unclassified = true, .keep_reads = false, .compact_records = true});
  ASSERT_TRUE(compact.ok()) << compact.error().text();
  // The three reads fit in one part, so the indexes within the part are those of the plain
  // records.
  ASSERT_EQ(compact->record_parts.size(), 1u);
  ASSERT_EQ(compact->record_parts[0].size(), 2u);
  EXPECT_EQ(compact->record_parts[0].record(0), skip->records[0]);
  EXPECT_EQ(compact->record_parts[0].id(1), "b1");
  EXPECT_EQ(compact->record_parts[0].hit_list(1), skip->records[1].hit_list);
  // With keep_reads off the unclassified read is gone too, unlike in the first run.
  EXPECT_TRUE(compact->unclassified_sequences.empty());
  // No input files is a valid call: the report is present but has no entries, which differs from
  // the run without a report, where the optional itself is empty.
  auto empty = run({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->records.empty());
  EXPECT_TRUE(empty->taxon_counts.empty());
  ASSERT_TRUE(empty->report_entries.has_value());
  EXPECT_TRUE(empty->report_entries->empty());
}

// Most cases hold more than one fault, and the error that comes back shows which step ran first:
// the database, then its index, then the taxonomy, then the reads. A change to the load order
// shows up here as a different message.
TEST_F(EntryPoint, FirstFailureEndsTheCall) {
  // The error quotes the first eight bytes, so the junk after them must not appear in it.
  test::write_text(dir / "bad.kdb", "JFLISTXXjunkjunkjunk");
  // Seven letters and nothing after them: the file ends just where the byte with the minimizer
  // length should follow.
  test::write_text(dir / "bad.idx", "KRAKIDX");
  test::write_text(dir / "bad.counts", "11\tmany\n");
  // 1 and 2 name each other as parent. The case that uses this file has no reads, so the loop must
  // be found without classifying anything.
  test::write_text(dir / "loop.taxDB", "1\t2\ta\tx\n2\t1\tb\tx\n");
  std::filesystem::copy_file(dir / "database.idx", dir / "half.idx");
  // Six bases give 4^6 = 4096 bins, and one more offset marks the end of the last bin, hence 4097
  // offsets of 8 bytes after the 8-byte header: 32784 bytes.
  const auto idx_size = std::filesystem::file_size(dir / "half.idx");  // nt 6: 8 + 8 * 4097 bytes
  // Cutting to 16392 bytes leaves the header intact, so the index can only be refused by comparing
  // its size with what the header calls for.
  std::filesystem::resize_file(dir / "half.idx", idx_size / 2);
  // The system's own text for a missing file is looked up at run time, as its wording depends on
  // the platform.
  auto enoent = [&](const std::string& file) { return file + ": " + std::strerror(ENOENT); };
  // One set of inputs and the exact error it must give. A path to "none" behind the faulty file
  // shows that loading stopped before reaching it, since otherwise the missing file would be the
  // error.
  struct Case {
    const char* name;
    std::string kdb, idx, counts, taxdb;
    std::vector<std::filesystem::path> files;
    std::string error;
  } cases[] = {
      {"missing kdb", path("none"), path("bad.idx"), path("bad.counts"), path("none"), {}, enoent(path("none"))},
      {"bad kdb before the index",
       path("bad.kdb"),
       path("none"),
       path("none"),
       path("none"),
       {},
       "DB in improper format. Found JFLISTXX"},
      {"missing idx", path("database.kdb"), path("none"), path("none"), path("none"), {}, enoent(path("none"))},
      {"bad idx",
       path("database.kdb"),
       path("bad.idx"),
       path("none"),
       path("none"),
       {},
       "Index truncated; cannot read nt"},
      {"idx cut in half",
       path("database.kdb"),
       path("half.idx"),
       path("none"),
       path("none"),
       {},
       path("half.idx") + ": an index of 6-base minimizers takes 32784 bytes, but the file holds 16392"},
      {"missing taxDB",
       path("database.kdb"),
       path("database.idx"),
       path("database.kdb.counts"),
       path("none"),
       {},
       enoent(path("none"))},
      {"bad counts",
       path("database.kdb"),
       path("database.idx"),
       path("bad.counts"),
       path("taxDB"),
       {},
       "invalid digit found in string"},
      {"taxonomy loop",
       path("database.kdb"),
       path("database.idx"),
       path("database.kdb.counts"),
       path("loop.taxDB"),
       {},
       "Cycle detected in taxonomy at taxon 1"},
      {"missing read file among good ones",
       path("database.kdb"),
       path("database.idx"),
       path("database.kdb.counts"),
       path("taxDB"),
       {dir / "reads.fastq", dir / "none.fastq", dir / "reads.fastq"},
       enoent(path("none.fastq"))},
      // the failures of a file's bytes name the file, as the system's own do
      {"read file not UTF-8 among good ones",
       path("database.kdb"),
       path("database.idx"),
       path("database.kdb.counts"),
       path("taxDB"),
       {dir / "reads.fastq", dir / "latin1.fastq"},
       path("latin1.fastq") + ": stream did not contain valid UTF-8"},
  };
  test::write_text(dir / "latin1.fastq", "@r1\nACGT\n+\nII\xE9I\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The options are left at their defaults; the case's files decide the outcome.
    auto r = run_classification({.kdb = c.kdb, .idx = c.idx, .counts = c.counts, .taxdb = c.taxdb}, c.files);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST_F(EntryPoint, SeveralFilesKeepTheirOrder) {
  test::write_text(dir / "second.fastq", "@z\n" + genome_b.substr(0, 35) + "\n+\n" + std::string(35, 'I') + "\n");
  // The same file stands first and last, so its read must appear twice, and the order of the
  // records must follow the list of files and not the order in which their work finishes.
  auto r = run({dir / "second.fastq", dir / "reads.fastq", dir / "second.fastq"});
  ASSERT_TRUE(r.ok());
  std::vector<std::string> ids;
  for (const auto& rec : r->records) ids.push_back(rec.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "a1", "b1", "u1", "z"}));
}

// The memory the machine can still give, as a test sets it.
std::optional<std::uint64_t> test_room;
// The option takes the address of a plain function, which cannot capture anything, so each case
// passes its figure through test_room and must set it before the run. An empty optional means that
// no estimate is available, which is not the same as 0 bytes.
std::optional<std::uint64_t> room_for_test() { return test_room; }

// A run whose results would leave the machine less than it needs to finish fails while it reads,
// with the memory error naming the file; with room, or with no estimate at all, it runs.
TEST_F(EntryPoint, ARunBeyondTheMachinesMemoryFailsWithItsError) {
  // One read more in a second file: with the three of the fixture that makes the four reads the
  // sums below count on.
  test::write_text(dir / "more.fastq", "@m\n" + genome_a.substr(2, 40) + "\n+\n" + std::string(40, 'I') + "\n");
  // What finishing takes: the records and outcomes put together (and the reads, when kept) of
  // the four reads, and the reader's parts on their way.
  const std::uint64_t per_read = sizeof(ClassifiedRead) + sizeof(ReadOutcome);
  // 256 << 20 is 268435456 bytes, or 256 MiB, for the reader; the room for four reads comes on
  // top.
  const std::uint64_t reader = 256ull << 20, just_enough = 4 * per_read + reader;
  // The cases go round the limit from both sides: one byte less than just_enough fails and
  // just_enough itself passes, so the comparison must let equal values through. The same room
  // fails once the reads are kept, since they add four SequenceRead objects.
  struct Case {
    const char* name;
    std::optional<std::uint64_t> room;
    bool keep_reads;
    bool fits;
  } cases[] = {
      {"nothing left", 0, false, false},
      {"room for the reader's parts alone", reader, false, false},
      {"a byte short", just_enough - 1, false, false},
      {"kept reads need their room too", just_enough, true, false},
      {"just enough", just_enough, false, true},
      {"just enough with the reads", just_enough + 4 * sizeof(SequenceRead), true, true},
      {"no estimate", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the call, because the engine asks for the room while it runs.
    test_room = c.room;
    auto r = run_classification({.kdb = path("database.kdb"),
                                 .idx = path("database.idx"),
                                 .counts = path("database.kdb.counts"),
                                 .taxdb = path("taxDB")},
                                {dir / "reads.fastq", dir / "more.fastq"},
                                {.keep_reads = c.keep_reads, .memory_room = &room_for_test});
    if (c.fits) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->records.size(), 4u);
      // a1, b1 and m are classified and the read of N only is not, so three are kept, or none when
      // the option is off.
      EXPECT_EQ(r->classified_sequences.size(), c.keep_reads ? 3u : 0u);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::OutOfMemory);
    // Either file may be the one being read when the limit is met, so both names are accepted.
    EXPECT_TRUE(r.error().text() == "not enough memory to hold the reads of " + (dir / "reads.fastq").string() ||
                r.error().text() == "not enough memory to hold the reads of " + (dir / "more.fastq").string())
        << r.error().text();
  }
}

// A skewed sample, where one taxon takes almost every hit: eight threads give what one gives, from
// the plain file, from it in gzip and from it in two files, and that is what classifying the reads
// one by one and reporting their k-mer maps gives.
TEST(SkewedSample, OneThreadAndEightThreadsAgreeWithOneByOne) {
  // The first run, on one thread, is the yardstick; every other way of running the same reads is
  // compared with it, first through the entry point and then through the engine's inner functions.
  TempDir dir;
  const test::SkewedSample sample = test::write_skewed_sample(dir.path());
  const DatabaseFiles files{.kdb = (sample.db / "database.kdb").string(),
                            .idx = (sample.db / "database.idx").string(),
                            .counts = (sample.db / "database.kdb.counts").string(),
                            .taxdb = (sample.db / "taxDB").string()};
  // Runs the whole classification inside an arena of its own, which caps the number of threads
  // that the parallel work can use.
  auto run_on = [&](int threads, const std::vector<std::filesystem::path>& inputs, bool keep_reads = true,
                    bool compact = false) {
    tbb::task_arena arena(threads);
    // The optional gives the lambda a place to build the result in; it is empty until the arena
    // has run.
    std::optional<Result<ClassificationResult>> r;
    arena.execute(
        [&] { r.emplace(run_classification(files, inputs, {.keep_reads = keep_reads, .compact_records = compact})); });
    // The result is inside the optional, so without the move it would be copied on return.
    return std::move(*r);
  };
  auto one = run_on(1, {sample.reads});
  ASSERT_TRUE(one.ok()) << one.error().text();
  ASSERT_EQ(one->records.size(), sample.read_count);
  // The file is classified part by part as it is read: in gzip too, and as two files.
  const std::string fastq = brinewell::testing::read_file(sample.reads);
  const std::vector<std::uint8_t> gz = test::gzip(fastq);
  test::write_bytes(dir / "reads.fastq.gz", gz);
  // Looks for the first header after the middle and steps over the newline, so the first half ends
  // with a complete record and the second starts at its '@'. The quality lines hold only I, so the
  // pattern cannot match inside one.
  const std::size_t half = fastq.find("\n@read", fastq.size() / 2) + 1;
  test::write_text(dir / "first.fastq", fastq.substr(0, half));
  // One half stays plain and the other is packed, so a single run has to read both kinds.
  test::write_bytes(dir / "second.fastq.gz", test::gzip(fastq.substr(half)));
  // Without the reads kept (each part's go once classified), and with the records held compactly,
  // the records and report are the same.
  struct Run {
    // One way of running the sample: how many threads, from which files, and what to hold on to.
    int threads;
    std::vector<std::filesystem::path> inputs;
    bool keep_reads, compact;
  };
  for (const auto& [threads, inputs, keep_reads, compact] :
       std::vector<Run>{{8, {sample.reads}, true, false},
                        {8, {dir / "reads.fastq.gz"}, true, false},
                        {3, {dir / "first.fastq", dir / "second.fastq.gz"}, true, false},
                        {1, {sample.reads}, false, false},
                        {8, {dir / "first.fastq", dir / "second.fastq.gz"}, false, true},
                        {2, {dir / "reads.fastq.gz"}, true, true}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, " + inputs.back().filename().string() +
                 (keep_reads ? "" : ", reads not kept") + (compact ? ", compact records" : ""));
    // All inputs hold the same reads in the same order, so nothing but the way of running differs
    // from the first run.
    auto other = run_on(threads, inputs, keep_reads, compact);
    ASSERT_TRUE(other.ok()) << other.error().text();
    // Compact runs leave the plain records empty. They are unpacked here, part after part, so that
    // the comparison below serves both forms and also checks that the parts come in reading order.
    if (compact) {
      EXPECT_TRUE(other->records.empty());
      // One of the compact runs has a single gzip file, so more than one part means that the file
      // was divided while being read.
      EXPECT_GT(other->record_parts.size(), 1u);
      for (const RecordPart& part : other->record_parts)
        for (std::size_t i = 0; i < part.size(); ++i) other->records.push_back(part.record(i));
    }
    EXPECT_EQ(one->records, other->records);
    if (keep_reads) {
      EXPECT_EQ(one->classified_sequences, other->classified_sequences);
      EXPECT_EQ(one->unclassified_sequences, other->unclassified_sequences);
    } else {
      EXPECT_TRUE(other->classified_sequences.empty());
      EXPECT_TRUE(other->unclassified_sequences.empty());
    }
    ASSERT_TRUE(one->report_entries && other->report_entries);
    // Asserted before the loop, which goes by the first report's length and would otherwise index
    // past the end of a shorter one.
    ASSERT_EQ(one->report_entries->size(), other->report_entries->size());
    for (std::size_t i = 0; i < one->report_entries->size(); ++i)
      EXPECT_EQ((*one->report_entries)[i], (*other->report_entries)[i]) << "entry " << i;
  }

  // The skew: one taxon takes at least 90 % of the hits.
  std::vector<std::string> lists;
  for (const auto& r : one->records) lists.push_back(r.hit_list);
  // Hits on no taxon and ambiguous k-mers are left out here, so the 90 % is a share of the hits
  // that found a taxon.
  const auto hits = test::hits_per_taxon(lists);
  std::uint64_t total = 0;
  for (const auto& [t, n] : hits) total += n;
  // at() throws if the taxon has no hits at all, which fails the test as well.
  EXPECT_GE(static_cast<double>(hits.at(362663)), 0.9 * static_cast<double>(total));

  // One by one, each taxon's k-mers are kept in a map of their own; the report is the same.
  auto db = load_kraken_db(files.kdb);
  ASSERT_TRUE(db.ok());
  auto index = load_db_index(Bytes::from_file(files.idx).value());
  // Attaching changes the database, so it has to come before the database is shared as const
  // further down.
  ASSERT_TRUE(attach_index(*db, std::make_shared<const KrakenDbIndex>(std::move(*index))).ok());
  auto taxonomy = load_taxonomy(files.taxdb, files.counts);
  ASSERT_TRUE(taxonomy.ok());
  // classify_sequence takes a list of databases; here it has just one.
  const KrakenDb* dbs[] = {&*db};
  TaxonCountMap counts;
  std::vector<ClassifiedRead> records;
  std::vector<SequenceRead> reads = read_sequences(sample.reads).value();
  // Each call adds to the same counts and appends to the same records, so going through the reads
  // in file order gives the records in file order.
  for (const SequenceRead& read : reads) classify_sequence(read, dbs, taxonomy->parents, counts, false, false, records);
  EXPECT_EQ(records, one->records);
  // Names and ranks are borrowed from the first run, so only the tallies and what is computed from
  // them can differ.
  auto expected =
      write_report(counts, taxonomy->parents, *one->names, *one->ranks, 1, static_cast<std::uint32_t>(reads.size()),
                   taxonomy->clade_kmer_counts, taxonomy->kmer_counts);
  ASSERT_TRUE(expected.ok());
  ASSERT_EQ(expected->size(), one->report_entries->size());
  for (std::size_t i = 0; i < expected->size(); ++i)
    EXPECT_EQ((*expected)[i], (*one->report_entries)[i]) << "entry " << i;
  // The tree has ten taxa. Asking for eight entries makes sure that the small genomes were hit
  // too, and that the reports do not agree merely because they hold a single lineage.
  EXPECT_GE(one->report_entries->size(), 8u);

  // The same with sparse tallies (a map per range of records, as for a database too large for a
  // byte per record and thread), on eight threads.
  auto kdb = std::make_shared<const KrakenDb>(std::move(*db));
  auto parents = std::make_shared<const ParentMap>(taxonomy->parents);
  tbb::task_arena arena(8);
  ClassifyState sparse;
  // The final 0 is what asks for the sparse tallies; the reads, database and parents are those
  // used one by one above.
  arena.execute([&] { sparse = classify_reads(kdb, parents, reads, false, false, 0); });
  EXPECT_EQ(sparse.records, one->records);
  auto sparse_report =
      write_report(sparse.taxon_counts, taxonomy->parents, *one->names, *one->ranks, 1,
                   static_cast<std::uint32_t>(reads.size()), taxonomy->clade_kmer_counts, taxonomy->kmer_counts);
  ASSERT_TRUE(sparse_report.ok());
  // Compares the two reports as a whole, order of entries included.
  EXPECT_EQ(*sparse_report, *expected);
}

// The Illumina reads of a honey-bee virus sample against the five real genomes. The sample holds
// deformed wing virus and its Varroa destructor relatives: most reads land in the clade of
// taxon 198112 (Deformed wing virus), none on phage phiX174.
TEST(RealData, HoneyBeeVirusReadsLandOnTheirViruses) {
  auto data = test::realdata();
  // An empty path means that the folder was not found; the test is then skipped and not failed, as
  // the data is not needed to build or run the rest.
  if (data.empty()) GTEST_SKIP() << "no realdata folder";
  TempDir dir;
  auto genomes = data / "genomes";
  // Copies the file's bytes into a string, so the text does not depend on the Bytes object, which
  // ends with the lambda.
  auto read_all = [](const std::filesystem::path& p) {
    auto b = Bytes::from_file(p.string());
    return std::string(reinterpret_cast<const char*>(b.value()->data()), b.value()->size());
  };
  std::string taxdb = read_all(genomes / "taxDB");
  // Accession to taxon, read from a table with one pair per line, parted by a tab.
  std::map<std::string, TaxId> accession_taxon;
  {
    std::string map = read_all(genomes / "seqid2taxid.tsv");
    std::size_t pos = 0;
    while (pos < map.size()) {
      std::size_t nl = map.find('\n', pos);
      // On a last line without a newline nl is npos, and the huge length makes substr take all
      // that is left; the next line then sets pos to the end, which stops the loop.
      std::string line = map.substr(pos, nl - pos);
      pos = nl == std::string::npos ? map.size() : nl + 1;
      std::size_t tab = line.find('\t');
      // Lines without a tab are passed over. The text after the tab has to begin with a number,
      // since stoul throws otherwise.
      if (tab != std::string::npos) accession_taxon[line.substr(0, tab)] = std::stoul(line.substr(tab + 1));
    }
  }
  builddb::DatabaseBuilder builder({31, 10, 2}, parse_taxonomy(taxdb, "").value().parents);
  for (const char* f :
       {"dwv.fasta.gz", "vdv1.fasta.gz", "vdv1dwv5.fasta.gz", "vdv1dwv9.fasta.gz", "phiX174_NC_001422.fa"}) {
    // A sequence gets its taxon by finding an accession anywhere in its header. One whose header
    // matches none is left out without an error, and one that matches two is added under both.
    auto s = builddb::read_fasta(genomes / f, [&](std::string_view header, std::string_view seq) {
      for (const auto& [acc, taxon] : accession_taxon)
        if (header.find(acc) != std::string_view::npos) builder.add_sequence(seq, taxon);
    });
    ASSERT_TRUE(s.ok()) << f << ": " << s.error().text();
  }
  ASSERT_TRUE(builder.write(dir.path(), taxdb).ok());
  // Guards the lookup above: if the headers stopped matching the table, the database would be
  // nearly empty and the checks on the reads would fail for a reason hard to see.
  EXPECT_GT(builder.distinct_kmers(), 25000u);

  auto reads = data / "fastq" / "SRR059298_first5000.fastq.gz";
  // Kept as a lambda so that the same call can be repeated on one thread at the end.
  auto run = [&] {
    return run_classification({.kdb = (dir / "database.kdb").string(),
                               .idx = (dir / "database.idx").string(),
                               .counts = (dir / "database.kdb.counts").string(),
                               .taxdb = (dir / "taxDB").string()},
                              {reads});
  };
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->records.size(), 5000u);

  // Holds the clade sums, not the reads placed directly on a taxon. Looking up a taxon that has no
  // entry in the report adds it with 0, which is just what the check on the phage needs.
  std::map<TaxId, std::uint32_t> clade_reads;
  for (const auto& e : *r->report_entries) clade_reads[e.taxon] = e.reads;
  const std::uint32_t classified = static_cast<std::uint32_t>(r->classified_sequences.size());
  std::printf("realdata: %u of 5000 reads classified; clade 198112: %u; phiX174: %u\n", classified, clade_reads[198112],
              clade_reads[10847]);
  EXPECT_GT(classified, 2500u);                // most reads come from these viruses
  EXPECT_EQ(clade_reads[198112], classified);  // every classified read is in the DWV clade
  EXPECT_EQ(clade_reads[10847], 0u);           // nothing on the phage
  EXPECT_EQ(r->report_entries->front().taxon, 1u);
  // The root's clade sum takes in every classified read, so a difference would mean reads lost on
  // the way up the tree.
  EXPECT_EQ(r->report_entries->front().reads, classified);
  // one thread gives the same answer
  tbb::task_arena one(1);
  // Starts as an error and is overwritten inside the arena, so the assertion below also fails if
  // the run never stored its result.
  Result<ClassificationResult> single = Error{};
  one.execute([&] { single = run(); });
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->records, r->records);
  EXPECT_EQ(*single->report_entries, *r->report_entries);
}

}  // namespace
}  // namespace brinewell::classifier
