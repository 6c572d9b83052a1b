// Per-read classification, hit lists, the resolved taxon and the parallel fold.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <random>
#include <set>

#include "classify/classify.hpp"
#include "support.hpp"

namespace brinewell::classifier {
namespace {

// `got` is the return value of the classifier; the records and counts are what it added to the
// containers passed in.
struct Classified {
  bool got;
  std::vector<ClassifiedRead> records;
  TaxonCountMap counts;
};

// Classifies a single read against one database. The header `r1 extra` differs from the id `r1`,
// so a record that took the wrong one would be noticed.
Classified run_one(const KrakenDb& db, const ParentMap& parents, std::string seq, bool keep = false,
                   bool skip = false) {
  Classified c;
  SequenceRead read{"r1", "r1 extra", std::move(seq), ""};
  const KrakenDb* dbs[] = {&db};
  c.got = classify_sequence(read, dbs, parents, c.counts, keep, skip, c.records);
  return c;
}

class ClassifySequence : public ::testing::Test {
 protected:
  // 35 bases; the 33rd (index 32) is N.
  const std::string read35 = "ACGTACGTTGCAGGCTAAGCTTACGGATCCAGNCA";
  // The root is its own parent, which is how a walk up the lineage 562, 561, 1 can tell that it
  // has arrived.
  ParentMap parents{{1, 1}, {561, 1}, {562, 561}};
  // Members are initialised in the order they are declared, so `read35` must stay above the
  // database that is built from it. Only the k-mers at positions 0 and 1 are stored; neither
  // reaches the N at index 32.
  KrakenDb db = test::make_db(31, 8, 2, {{read35.substr(0, 31), 562}, {read35.substr(1, 31), 562}});
};

// With 30 bases and k = 31 there is no k-mer to look up. The record then carries the hit list
// `0:0` and a length of 0, not 30.
TEST_F(ClassifySequence, ReadShorterThanKIsUnclassifiedWithoutPositions) {
  auto c = run_one(db, parents, read35.substr(0, 30));
  EXPECT_FALSE(c.got);
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0].hit_list, "0:0");
  EXPECT_EQ(c.records[0].length, 0u);
  EXPECT_EQ(c.records[0].status, U'U');
  EXPECT_EQ(c.records[0].taxon, 0u);
  EXPECT_EQ(c.records[0].id, "r1");
  EXPECT_TRUE(c.counts.empty());
  // An empty read is handled like any other short one, and with skipping on it leaves no record at
  // all.
  EXPECT_TRUE(run_one(db, parents, "", false, true).records.empty());
}

// A read has length - k + 1 positions, here 31 - 31 + 1 = 1.
TEST_F(ClassifySequence, ReadOfExactlyKHasOnePosition) {
  auto c = run_one(db, parents, read35.substr(0, 31));
  EXPECT_TRUE(c.got);
  EXPECT_EQ(c.records[0].hit_list, "562:1");
  EXPECT_EQ(c.records[0].length, 31u);
  EXPECT_EQ(c.records[0].status, U'C');
}

TEST_F(ClassifySequence, AllMissesGiveZeroRun) {
  auto c = run_one(db, parents, "GGGGGGGGGGCCCCCCCCCCAAAAAAAAAATTTTTTTTTT");  // 40 bases, 10 positions
  EXPECT_FALSE(c.got);
  EXPECT_EQ(c.records[0].hit_list, "0:10");
  EXPECT_EQ(c.records[0].status, U'U');
  EXPECT_EQ(c.records[0].taxon, 0u);
  EXPECT_EQ(c.records[0].length, 40u);
}

// 35 bases give 5 positions. Those at 0 and 1 end before index 32 and hit; the windows at 2, 3 and
// 4 contain the N and are reported as `A:3`, apart from plain misses, which are counted under 0.
TEST_F(ClassifySequence, AmbiguousBaseEndsTheHitsRun) {
  std::string seq = read35.substr(0, 35);
  // The expected hit list depends on where the N stands, so the test stops here if the fixture's
  // read is changed.
  ASSERT_EQ(seq[32], 'N');
  auto c = run_one(db, parents, seq, true);
  EXPECT_TRUE(c.got);
  EXPECT_EQ(c.records[0].hit_list, "562:2 A:3");
  EXPECT_EQ(c.records[0].taxon, 562u);
  EXPECT_EQ(c.records[0].sequence, std::optional<std::string>(seq));
  ASSERT_TRUE(c.counts.count(562));
  EXPECT_EQ(c.counts.at(562).read_count, 1u);
  // Two different k-mers hit the taxon, while the read itself is counted once.
  EXPECT_EQ(c.counts.at(562).kmer_hits.size(), 2u);
}

// Lower-case bases must give the same k-mers as upper-case ones. U is not read as T: like R, Y and
// N it makes the k-mer ambiguous.
TEST_F(ClassifySequence, CaseAndOtherLetters) {
  std::string seq = read35.substr(0, 32);
  std::string lower = seq;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
  auto upper_c = run_one(db, parents, seq);
  auto lower_c = run_one(db, parents, lower);
  EXPECT_EQ(upper_c.records[0].hit_list, "562:2");
  EXPECT_EQ(lower_c.records[0].hit_list, upper_c.records[0].hit_list);
  EXPECT_EQ(lower_c.counts.at(562).kmer_hits, upper_c.counts.at(562).kmer_hits);
  // The last entry is one letter but two bytes. The read then has 33 bytes and 3 positions, of
  // which two touch a bad byte, hence `A:2`.
  for (std::string letter : {"U", "R", "Y", "N", "\xC3\xA9"}) {
    std::string odd = seq;
    // Index 31 lies just past the first window, which covers 0 to 30, so the first k-mer still
    // hits.
    odd.replace(31, 1, letter);  // the last base of the second k-mer
    auto c = run_one(db, parents, odd);
    EXPECT_EQ(c.records[0].hit_list, letter.size() == 1 ? "562:1 A:1" : "562:1 A:2") << letter;
  }
}

TEST_F(ClassifySequence, SkipUnclassifiedAndFoundZero) {
  auto c = run_one(db, parents, "GGGGGGGGGGCCCCCCCCCCAAAAAAAAAATTTTTTTTTT", false, true);
  EXPECT_FALSE(c.got);
  EXPECT_TRUE(c.records.empty());
  // A record whose value is 0 counts like a miss.
  KrakenDb zero = test::make_db(31, 8, 1, {{read35.substr(0, 31), 0}});
  // The k-mer is present in the database, yet with the value 0 it must not create an entry in the
  // counts.
  auto z = run_one(zero, parents, read35.substr(0, 31));
  EXPECT_EQ(z.records[0].hit_list, "0:1");
  EXPECT_TRUE(z.counts.empty());
}

// A taxon scores its own hits plus those of its ancestors, and the highest score wins. With 5 hits
// each, 562 scores 5 + 5 = 10 against 5 for 561. Taxa with equal scores are replaced by the point
// where their lineages meet: 562 and 621 with 3 hits each give 543.
TEST(ResolveTree, HeaviestPathAndTies) {
  // 1 root; family 543 under 1; genera 561 and 620 under 543; 562 under 561; 621 under 620.
  ParentMap p{{1, 1}, {543, 1}, {561, 543}, {562, 561}, {620, 543}, {621, 620}};
  struct Case {
    const char* name;
    HitCounts hits;
    TaxId expected;
  } cases[] = {
      {"none", {}, 0},
      {"child outweighs parent", {{562, 5}, {561, 5}}, 562},
      {"tie across genera goes to the family", {{562, 3}, {621, 3}}, 543},
      {"tie in any order", {{621, 3}, {562, 3}}, 543},
      {"one hit", {{620, 1}}, 620},
      {"taxon outside the taxonomy", {{9999, 2}, {562, 1}}, 9999},
      {"ties with taxa outside the taxonomy meet at the root", {{9999, 2}, {562, 2}}, 1},
      {"three-way tie", {{562, 1}, {621, 1}, {543, 0}}, 543},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_tree(c.hits, p), c.expected) << c.name;
}

TEST(ResolveTree, EndsOnALoopedMap) {
  // Taxa 2 and 3 are each other's parent, so a walk that only stops at a root would go round for
  // ever.
  ParentMap p{{2, 3}, {3, 2}};
  TaxId call = resolve_tree({{2, 1}, {3, 1}}, p);  // any answer, as long as the walk ends
  EXPECT_TRUE(call == 2 || call == 3) << call;
}

// Random genomes, reads drawn from them with errors, and random reads.
struct Sample {
  std::vector<std::string> genomes;
  std::vector<SequenceRead> reads;
};

// The seed fixes the whole sample, since the standard defines the output of this generator, so a
// failure can be repeated.
Sample make_sample(unsigned seed) {
  std::mt19937_64 rng(seed);
  auto base = [&] { return "ACGT"[rng() % 4]; };
  Sample s;
  for (int g = 0; g < 3; ++g) {
    std::string genome;
    for (int i = 0; i < 3000; ++i) genome.push_back(base());
    s.genomes.push_back(genome);
  }
  // a stretch shared by two genomes goes to their common ancestor
  s.genomes[1].replace(100, 200, s.genomes[0].substr(100, 200));
  // One read in ten is random, which leaves 2700 of the 3000 drawn from the genomes.
  for (int r = 0; r < 3000; ++r) {
    std::string seq;
    if (r % 10 == 9) {
      for (int i = 0; i < 100; ++i) seq.push_back(base());
    } else {
      const std::string& g = s.genomes[rng() % 3];
      seq = g.substr(rng() % (g.size() - 100), 100);
      // About one base in a hundred is redrawn. The new base can equal the old one, so the real
      // error rate is a little lower.
      for (char& c : seq)
        if (rng() % 100 == 0) c = base();
      // An N at index 50 spoils the 31 windows that start at 20 to 50 when k is 31; 39 of the 70
      // remain usable.
      if (r % 7 == 0) seq[50] = 'N';
    }
    s.reads.push_back({"read" + std::to_string(r), "read" + std::to_string(r), seq, std::string(seq.size(), 'I')});
  }
  return s;
}

TEST(ClassifyReads, OneThreadAndEightThreadsAgree) {
  Sample s = make_sample(3);
  std::vector<std::pair<std::string, std::uint32_t>> kmers;
  // 11 and 12 share the parent 10, while 21 sits on another branch below the root.
  const TaxId taxa[] = {11, 12, 21};
  for (int g = 0; g < 3; ++g)
    for (std::size_t i = 0; i + 31 <= s.genomes[g].size(); i += 1)
      kmers.push_back({s.genomes[g].substr(i, 31), taxa[g]});
  // duplicates: keep the first (this fixture does not need the lowest common ancestor)
  std::sort(kmers.begin(), kmers.end());
  std::vector<std::pair<std::string, std::uint32_t>> unique;
  // Keys are canonical, so a k-mer and its reverse complement count as one. Equal texts were
  // sorted by taxon, so a k-mer from the stretch shared by the first two genomes stays with 11 and
  // not 12.
  std::set<std::uint64_t> seen;
  for (auto& kt : kmers)
    if (seen.insert(canonical_kmer(test::encode(kt.first), 31)).second) unique.push_back(kt);
  auto db = std::make_shared<const KrakenDb>(test::make_db(31, 8, 2, unique));
  auto parents = std::make_shared<const ParentMap>(ParentMap{{1, 1}, {10, 1}, {11, 10}, {12, 10}, {20, 1}, {21, 20}});

  auto run = [&](int threads) {
    // The arena caps the number of threads that the parallel code inside `execute` may use.
    tbb::task_arena arena(threads);
    ClassifyState st;
    arena.execute([&] { st = classify_reads(db, parents, s.reads, true, false); });
    return st;
  };
  ClassifyState one = run(1);
  ClassifyState eight = run(8);
  ASSERT_EQ(one.records.size(), s.reads.size());
  EXPECT_EQ(one.records, eight.records);
  // These lists hold pointers to the reads, so equality means the same reads in the same order. It
  // works because both runs were given the same vector, which must also outlive the states.
  EXPECT_EQ(one.classified, eight.classified);
  EXPECT_EQ(one.unclassified, eight.unclassified);
  // Equal sizes together with the lookup of each taxon below show that neither run has a taxon the
  // other lacks.
  ASSERT_EQ(one.taxon_counts.size(), eight.taxon_counts.size());
  for (const auto& [t, hits] : one.taxon_counts) {
    ASSERT_TRUE(eight.taxon_counts.count(t));
    EXPECT_EQ(hits.read_count, eight.taxon_counts.at(t).read_count);
    EXPECT_EQ(hits.kmer_hits, eight.taxon_counts.at(t).kmer_hits);
    EXPECT_EQ(hits.record_kmers, eight.taxon_counts.at(t).record_kmers);
    EXPECT_EQ(hits.record_hits, eight.taxon_counts.at(t).record_hits);
  }
  // input order is kept, and most reads from the genomes are classified
  for (std::size_t i = 0; i < one.records.size(); ++i) EXPECT_EQ(one.records[i].id, s.reads[i].id);
  // 2700 reads come from the genomes, so the limit leaves room for some that fail through errors
  // or an N.
  EXPECT_GT(one.classified.size(), 2500u);
  EXPECT_EQ(one.classified.size() + one.unclassified.size(), s.reads.size());
}

// With one database a read's bins come from a sliding minimum over its windows; with two, every
// k-mer's bin is computed on its own. Both must find the same k-mers, whatever the window length.
TEST(ClassifyBins, SlidingBinsFindWhatSingleLookupsFind) {
  Sample s = make_sample(5);
  struct Case {
    // The cases include the edges: with `nt` equal to `k` there is one window per k-mer, and with
    // 8 against 7 none fits. For 31 and 8 there are 31 - 8 + 1 = 24.
    unsigned k, nt, index_type;
  } cases[] = {{31, 8, 2}, {31, 3, 1}, {9, 9, 2}, {13, 6, 1}, {7, 8, 2}};
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::uint32_t>> kmers;
    // A k-mer found in both genomes is stored once, with the taxon of the first. This matters for
    // the small k values, where chance repeats are common.
    std::set<std::uint64_t> seen;
    for (int g = 0; g < 2; ++g)
      for (std::size_t i = 0; i + c.k <= s.genomes[g].size(); ++i) {
        std::string text = s.genomes[g].substr(i, c.k);
        if (seen.insert(canonical_kmer(test::encode(text), c.k)).second) kmers.push_back({text, g == 0 ? 11u : 12u});
      }
    KrakenDb db = test::make_db(c.k, c.nt, c.index_type, kmers);
    ParentMap parents{{1, 1}, {10, 1}, {11, 10}, {12, 10}};
    const KrakenDb* one[] = {&db};
    // Listing the same database twice changes the way bins are computed but not what can be found,
    // so any difference comes from the lookup.
    const KrakenDb* twice[] = {&db, &db};
    std::size_t found = 0;
    for (std::size_t r = 0; r < 400; ++r) {
      SequenceRead read = s.reads[r];
      // The sample is copied above because every fifth read gets an ambiguous base, at a position
      // that moves with `r`; this interrupts the run of windows at different places.
      if (r % 5 == 0) read.sequence[r % read.sequence.size()] = 'n';
      TaxonCountMap a_counts, b_counts;
      std::vector<ClassifiedRead> a, b;
      classify_sequence(read, one, parents, a_counts, false, false, a);
      classify_sequence(read, twice, parents, b_counts, false, false, b);
      ASSERT_EQ(a, b) << "k " << c.k << " nt " << c.nt << " read " << r;
      for (const auto& [t, hits] : a_counts) {
        ASSERT_TRUE(b_counts.count(t));
        EXPECT_EQ(hits.kmer_hits, b_counts.at(t).kmer_hits);
      }
      found += a[0].status == U'C';
    }
    // If `nt` exceeds `k`, only the agreement of the two ways is required, not that anything is
    // found.
    if (c.nt <= c.k) {
      // Of 400 reads, 40 are random and about a third of the others come from the genome left out
      // of the database, so roughly 240 hits can be expected. The check keeps the comparison from
      // passing on misses alone.
      EXPECT_GT(found, 200u) << "k " << c.k << " nt " << c.nt;
    }
  }
}

// The parallel run gives what classifying the reads one by one gives, with and without the
// unclassified reads' records, reads shorter than k among them.
TEST(ClassifyReads, AgreesWithOneByOne) {
  Sample s = make_sample(7);
  // Every 37th read is cut to between 0 and 30 bases, all below k: read 0 becomes empty and read
  // 37 keeps 37 % 31 = 6.
  for (std::size_t r = 0; r < s.reads.size(); r += 37) s.reads[r].sequence.resize(r % 31);
  std::vector<std::pair<std::string, std::uint32_t>> kmers;
  std::set<std::uint64_t> seen;
  for (int g = 0; g < 3; ++g)
    for (std::size_t i = 0; i + 31 <= s.genomes[g].size(); ++i) {
      std::string text = s.genomes[g].substr(i, 31);
      // The first two genomes both get taxon 11, so it does not matter which of them supplies a
      // shared k-mer.
      if (seen.insert(canonical_kmer(test::encode(text), 31)).second) kmers.push_back({text, g == 2 ? 21u : 11u});
    }
  auto db = std::make_shared<const KrakenDb>(test::make_db(31, 8, 2, kmers));
  auto parents = std::make_shared<const ParentMap>(ParentMap{{1, 1}, {10, 1}, {11, 10}, {20, 1}, {21, 20}});
  for (bool skip : {false, true}) {
    std::vector<ClassifiedRead> expected;
    std::vector<const SequenceRead*> expected_classified;
    TaxonCountMap expected_counts;
    const KrakenDb* dbs[] = {db.get()};
    // The plain loop builds the reference result. With `skip` set, an unclassified read adds
    // nothing to `expected`, but its return value still keeps it out of the classified list.
    for (const SequenceRead& read : s.reads)
      if (classify_sequence(read, dbs, *parents, expected_counts, false, skip, expected))
        expected_classified.push_back(&read);
    // dense tallies (a byte per record and thread), and sparse ones (a map per range of records)
    for (auto [threads, tally_bytes] :
         {std::pair<int, std::uint64_t>{1, kDenseTallyBytes}, {8, kDenseTallyBytes}, {1, 0}, {8, 0}}) {
      SCOPED_TRACE(tally_bytes ? "dense tallies" : "sparse tallies");
      tbb::task_arena arena(threads);
      ClassifyState st;
      arena.execute([&] { st = classify_reads(db, parents, s.reads, false, skip, tally_bytes); });
      EXPECT_EQ(st.records, expected) << "skip " << skip << ", " << threads << " threads";
      // Pointers into `s.reads` are compared, so this checks the input order as well as the choice
      // of reads.
      EXPECT_EQ(st.classified, expected_classified) << "skip " << skip << ", " << threads << " threads";
      EXPECT_EQ(st.classified.size() + st.unclassified.size(), s.reads.size());
      ASSERT_EQ(st.taxon_counts.size(), expected_counts.size());
      for (const auto& [t, hits] : expected_counts) {
        ASSERT_TRUE(st.taxon_counts.count(t));
        EXPECT_EQ(st.taxon_counts.at(t).read_count, hits.read_count) << t;
        // one by one, each k-mer is counted with its hits; in the parallel run, per database record
        EXPECT_EQ(st.taxon_counts.at(t).distinct_kmers(), hits.distinct_kmers()) << t;
        // Totals are compared through methods, because the k-mer fields are filled differently by
        // the two ways of counting.
        EXPECT_EQ(st.taxon_counts.at(t).hit_total(), hits.hit_total()) << t;
      }
    }
    if (skip) {
      // With skipping on, the records left are exactly one for each classified read.
      EXPECT_EQ(expected.size(), expected_classified.size());
    } else {
      EXPECT_EQ(expected.size(), s.reads.size());
    }
  }
}

// No reads, an empty database and an empty taxonomy together must give an empty state and not an
// error.
TEST(ClassifyReads, EmptyInput) {
  auto db = std::make_shared<const KrakenDb>(test::make_db(31, 8, 2, {}));
  auto parents = std::make_shared<const ParentMap>();
  ClassifyState st = classify_reads(db, parents, {}, false, false);
  EXPECT_TRUE(st.records.empty());
  EXPECT_TRUE(st.taxon_counts.empty());
}

}  // namespace
}  // namespace brinewell::classifier
