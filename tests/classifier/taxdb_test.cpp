// taxDB and database.kdb.counts parsing, clade totals, loops and lca.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "brinewell/classifier/taxdb.hpp"
#include "support.hpp"

namespace brinewell::classifier {
namespace {

// Feeds short in-memory taxDB and count texts to parse_taxonomy and checks the maps it returns, or
// the exact error text when it refuses them. The random test works out its expected clade totals
// with its own walk over the same lines, so it also fixes the order in which taxa are added to
// their ancestors. load_taxonomy is tried only with paths that do not exist, and lca runs on
// hand-built parent maps without parsing. Each test builds its own input, so they can run in any
// order.
TEST(TaxonomyParse, TaxDbLinesAndTheirFields) {
  // Four of the six lines are kept. The line with three fields and the one whose id is not a
  // number are skipped without an error, and fields after the fourth are ignored.
  auto tax = parse_taxonomy(
      "9606\t9605\tHomo sapiens\tspecies\n"
      " 9605 \t 9604\t  Homo \t genus \textra\tfields\n"
      "3\t2\tthree fields\n"
      "abc\t1\tbad id\tspecies\n"
      "+42\tx\tbad parent\tno rank\r\n"
      "7\t1\t\t\n",
      "");
  ASSERT_TRUE(tax.ok()) << tax.error().text();
  EXPECT_EQ(tax->parents.at(9606), 9605u);
  EXPECT_EQ(tax->names.at(9606), "Homo sapiens");
  EXPECT_EQ(tax->ranks.at(9606), "species");
  EXPECT_EQ(tax->parents.at(9605), 9604u);
  EXPECT_EQ(tax->names.at(9605), "Homo");
  EXPECT_EQ(tax->ranks.at(9605), "genus");
  EXPECT_FALSE(tax->parents.count(3));
  // A plus sign before an id is accepted, and a parent that is not a number becomes 0 instead of
  // dropping the line.
  EXPECT_EQ(tax->parents.at(42), 0u);
  EXPECT_EQ(tax->ranks.at(42), "no rank");
  EXPECT_EQ(tax->names.at(7), "");
  EXPECT_EQ(tax->parents.size(), 4u);
}

TEST(TaxonomyParse, UnicodeWhiteSpaceIsTrimmed) {
  // The name stands between a no-break space and an ideographic space, both several bytes long in
  // UTF-8, so trimming ASCII blanks alone would leave them.
  auto tax = parse_taxonomy("5\t1\t\xC2\xA0Name\xE3\x80\x80\tspecies\n", "");
  ASSERT_TRUE(tax.ok());
  EXPECT_EQ(tax->names.at(5), "Name");
}

// Unlike a bad taxDB line, a bad number here refuses the whole load, though a line with a single
// field is passed over. Numbers are not trimmed, so " 1000" fails at its space. 4294967295 is the
// largest 32-bit count and one more is too large. In "99999999999x" the digits overflow before the
// x is reached, which decides the error.
TEST(TaxonomyParse, CountFileErrorsAndRules) {
  const char* taxdb = "1\t1\troot\tno rank\n2\t1\ta\tspecies\n";
  struct Case {
    const char* counts;
    const char* error;  // nullptr: loads
  } cases[] = {
      {"2\t 1000\n", "invalid digit found in string"},
      {"2\t4294967296\n", "number too large to fit in target type"},
      {"2\t\n", "cannot parse integer from empty string"},
      {"\t5\n", "cannot parse integer from empty string"},
      {"2\t+\n", "invalid digit found in string"},
      {"2\t-1\n", "invalid digit found in string"},
      {"99999999999x\t1\n", "number too large to fit in target type"},
      {"2\n", nullptr},
      {"2\t4294967295\textra\n", nullptr},
      {"2\t+10\r\n1\t5\r\n", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counts);
    auto tax = parse_taxonomy(taxdb, c.counts);
    if (c.error) {
      ASSERT_FALSE(tax.ok());
      EXPECT_EQ(tax.error().text(), c.error);
    } else {
      EXPECT_TRUE(tax.ok()) << tax.error().text();
    }
  }
}

TEST(TaxonomyParse, CrlfCountsParseLikeLf) {
  const char* taxdb = "1\t1\troot\tno rank\n2\t1\ta\tspecies\n";
  auto lf = parse_taxonomy(taxdb, "1\t10\n2\t20\n");
  auto crlf = parse_taxonomy(taxdb, "1\t10\r\n2\t20\r\n");
  ASSERT_TRUE(lf.ok() && crlf.ok());
  EXPECT_EQ(lf->kmer_counts, crlf->kmer_counts);
  EXPECT_EQ(lf->clade_kmer_counts, crlf->clade_kmer_counts);
}

TEST(TaxonomyParse, CladeTotalsSumTheSubtree) {
  auto tax = parse_taxonomy("1\t1\troot\tno rank\n2\t1\tb\tgenus\n3\t2\tc\tspecies\n", "1\t10\n2\t20\n3\t30\n77\t5\n");
  ASSERT_TRUE(tax.ok());
  // Taxon 3 has 30, taxon 2 has 20 + 30 = 50 and the root has 10 + 20 + 30 = 60; the 5 of taxon 77
  // enters none of them.
  EXPECT_EQ(tax->clade_kmer_counts.at(1), 60u);
  EXPECT_EQ(tax->clade_kmer_counts.at(2), 50u);
  EXPECT_EQ(tax->clade_kmer_counts.at(3), 30u);
  // A count for a taxon taxDB does not list is kept, but has no clade total.
  EXPECT_EQ(tax->kmer_counts.at(77), 5u);
  EXPECT_FALSE(tax->clade_kmer_counts.count(77));
}

// The clade totals against the load's walk up the tree, taxon by taxon in the file's order, on
// small random taxonomies: parents listed after their children, taxa listed twice, parents
// without a line, several roots.
TEST(TaxonomyParse, CladeTotalsFollowTheWalkInFileOrder) {
  // The fixed seed lets a failing trial be repeated, though std::shuffle may order the lines
  // differently in another standard library.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint32_t n = 1 + rng() % 40;
    std::vector<TaxId> parent(n + 1);
    std::vector<std::uint32_t> count(n + 1);
    std::string taxdb, counts;
    std::vector<TaxId> lines;
    for (TaxId t = 1; t <= n; ++t) {
      // A parent of a lower number keeps the links free of loops; 0 and n + 5 have no line.
      const auto pick = rng() % 10;
      parent[t] = t == 1 || pick == 0 ? t : pick == 1 ? n + 5 : 1 + rng() % (t - 1);
      // About a third of the counts lie within 16 of 2^32, so sums wrap: 0xFFFFFFF0 + 20 gives 4.
      // The expected totals are 32-bit too and wrap in the same way.
      count[t] = static_cast<std::uint32_t>(rng() % 3 == 0 ? 0xFFFFFFF0u + rng() % 16 : rng() % 100);
      lines.push_back(t);
      if (rng() % 8 == 0) lines.push_back(t);
    }
    std::shuffle(lines.begin(), lines.end(), rng);
    for (TaxId t : lines) taxdb += std::to_string(t) + "\t" + std::to_string(parent[t]) + "\tn\tr\n";
    for (TaxId t = 1; t <= n; ++t) counts += std::to_string(t) + "\t" + std::to_string(count[t]) + "\n";
    std::vector<std::uint32_t> want(count);
    for (TaxId t : lines) {
      // The total includes what earlier lines have already added to this taxon, so line order
      // matters. With 3 under 2 under 1 and counts of 1, the order 2, 3 gives the root 3, while 3,
      // 2 gives it 4.
      const std::uint32_t total = want[t];
      for (TaxId p = parent[t]; p != t && p <= n; p = parent[p]) {
        want[p] += total;
        // A root is its own parent, so without this stop the walk would add to it forever.
        if (parent[p] == p) break;
      }
    }
    auto tax = parse_taxonomy(taxdb, counts);
    ASSERT_TRUE(tax.ok()) << tax.error().text();
    for (TaxId t = 1; t <= n; ++t) ASSERT_EQ(tax->clade_kmer_counts.at(t), want[t]) << "taxon " << t << "\n" << taxdb;
  }
}

// A taxonomy that is one long chain: each taxon's total is the count of all below it.
TEST(TaxonomyParse, CladeTotalsOfADeepChain) {
  // Walking from every taxon to the root would take about n * n / 2 = 800 million steps here, and
  // recursion could go 40,000 calls deep.
  const TaxId n = 40'000;
  std::string taxdb = "1\t1\troot\tno rank\n", counts;
  for (TaxId t = 2; t <= n; ++t) taxdb += std::to_string(t) + "\t" + std::to_string(t - 1) + "\tn\tr\n";
  for (TaxId t = 1; t <= n; ++t) counts += std::to_string(t) + "\t1\n";
  auto tax = parse_taxonomy(taxdb, counts);
  ASSERT_TRUE(tax.ok());
  for (TaxId t : {1u, 2u, 20'000u, n}) EXPECT_EQ(tax->clade_kmer_counts.at(t), n - t + 1);
}

TEST(TaxonomyParse, NotUtf8IsRefused) {
  auto bad_tax = parse_taxonomy("1\t1\tro\xFFot\tno rank\n", "");
  ASSERT_FALSE(bad_tax.ok());
  EXPECT_EQ(bad_tax.error().text(), "stream did not contain valid UTF-8");
  // The taxDB text is valid this time, so the refusal must come from the counts: C0 80 is an
  // overlong form that UTF-8 forbids.
  auto bad_counts = parse_taxonomy("1\t1\troot\tno rank\n", "1\t1\n\xC0\x80\n");
  ASSERT_FALSE(bad_counts.ok());
  EXPECT_EQ(bad_counts.error().text(), "stream did not contain valid UTF-8");
}

// A root that is its own parent is no loop, and neither is a parent without a line. In both
// refused cases the taxon named is the first one listed on the loop.
TEST(TaxonomyParse, ParentLoopsAreRefused) {
  struct Case {
    const char* taxdb;
    const char* error;
  } cases[] = {
      {"1\t1\troot\tno rank\n2\t3\ta\tx\n3\t2\tb\tx\n", "Cycle detected in taxonomy at taxon 2"},
      {"5\t6\ta\tx\n6\t7\tb\tx\n7\t5\tc\tx\n", "Cycle detected in taxonomy at taxon 5"},
      {"1\t1\troot\tno rank\n2\t1\ta\tx\n3\t2\tb\tx\n", nullptr},
      {"4\t9\torphan\tx\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taxdb);
    auto tax = parse_taxonomy(c.taxdb, "");
    if (c.error) {
      ASSERT_FALSE(tax.ok());
      EXPECT_EQ(tax.error().text(), c.error);
    } else {
      EXPECT_TRUE(tax.ok());
    }
  }
}

TEST(TaxonomyLoad, MissingFilesGiveTheSystemTextAfterTheirPath) {
  test::TempDir dir;
  test::write_text(dir / "taxDB", "1\t1\troot\tno rank\n");
  const std::string nothing = (dir / "nothing").string();
  auto no_tax = load_taxonomy(nothing, (dir / "taxDB").string());
  ASSERT_FALSE(no_tax.ok());
  EXPECT_EQ(no_tax.error().text(), nothing + ": " + std::strerror(ENOENT));
  // The first path exists now, so the error has to name the counts file.
  auto no_counts = load_taxonomy((dir / "taxDB").string(), nothing);
  ASSERT_FALSE(no_counts.ok());
  EXPECT_EQ(no_counts.error().text(), nothing + ": " + std::strerror(ENOENT));
}

TEST(Lca, Cases) {
  // 1 root; 10 under 1; 11, 12 under 10; 20 under 1; 21 under 20; 30 has a parent missing from the map
  ParentMap p{{1, 1}, {10, 1}, {11, 10}, {12, 10}, {20, 1}, {21, 20}, {30, 999}};
  struct Case {
    TaxId a, b, expected;
  } cases[] = {
      {0, 7, 7},  {7, 0, 7},  {11, 12, 10}, {12, 11, 10}, {11, 21, 1},    {30, 21, 1}, {11, 11, 11},
      {1, 11, 1}, {11, 1, 1}, {10, 11, 10}, {11, 10, 10}, {999, 30, 999}, {0, 0, 0},
  };
  // 0 is neutral and gives back the other taxon. 999 has no entry but still counts as the ancestor
  // of 30, while 30 and 21 share nothing and fall back to 1.
  for (const Case& c : cases) EXPECT_EQ(lca(p, c.a, c.b), c.expected) << c.a << "," << c.b;
}

TEST(Lca, EndsOnALoopedMap) {
  ParentMap p{{2, 3}, {3, 2}, {4, 4}};
  // 2 and 3 point at each other and never reach 4, so the walk has to stop by itself; the answer
  // is 1 although the map does not hold it.
  EXPECT_EQ(lca(p, 2, 4), 1u);
  EXPECT_EQ(lca(p, 4, 2), 1u);
}

}  // namespace
}  // namespace brinewell::classifier
