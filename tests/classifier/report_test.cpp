// The per-taxon report: clade sums, order, figures and the cases without entries.
#include <gtest/gtest.h>

#include "classify/classify_stats.hpp"

namespace brinewell::classifier {
namespace {

// Builds one taxon's tally from (k-mer, count) pairs. The pairs are assigned, not added, so a
// k-mer listed twice keeps its last count; reads and k-mers are independent of each other.
TaxonHits hits(std::uint32_t reads, std::vector<std::pair<std::uint64_t, std::uint32_t>> kmers = {}) {
  TaxonHits h;
  h.read_count = reads;
  for (auto [k, c] : kmers) h.kmer_hits[k] = c;
  return h;
}

// The tree the tests report on. 621 is left without a name and a rank on purpose, and the root is
// its own parent.
struct Tree {
  // 1 root; 2 bacteria; 561 genus; 562, 563 species under 561; 620 genus under 2; 621 under 620
  ParentMap parents{{1, 1}, {2, 1}, {561, 2}, {562, 561}, {563, 561}, {620, 2}, {621, 620}};
  TaxonTextMap names{
      {1, "root"},      {2, "Bacteria"}, {561, "Escherichia"}, {562, "Escherichia coli"}, {563, "Escherichia albertii"},
      {620, "Shigella"}};
  TaxonTextMap ranks{{1, "no rank"},   {2, "superkingdom"}, {561, "genus"},
                     {562, "species"}, {563, "species"},    {620, "genus"}};
  // Both start empty, so coverage comes out as 0 unless a test fills in a clade's database k-mers.
  CountMap clade, counts;

  // The total is passed apart from the tallies, so it can also count reads that no taxon took.
  Result<std::vector<ReportEntry>> report(const TaxonCountMap& tc, std::uint32_t total) const {
    return write_report(tc, parents, names, ranks, 1, total, clade, counts);
  }
};

TEST(Report, NothingClassifiedGivesNoEntries) {
  Tree t;
  auto none = t.report({}, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // K-mer hits without a read do not make an entry, even when the total is not zero.
  TaxonCountMap only_kmers{{562, hits(0, {{1, 1}})}};
  auto still = t.report(only_kmers, 10);
  ASSERT_TRUE(still.ok());
  EXPECT_TRUE(still->empty());
}

TEST(Report, PercentagesAndCladeReads) {
  Tree t;
  // 20 + 5 reads under 561 give it 25 of 200, or 12.5 %, and 562 alone has 20 of 200, or 10 %.
  TaxonCountMap tc{{562, hits(20)}, {563, hits(5)}};
  auto r = t.report(tc, 200);
  ASSERT_TRUE(r.ok());
  // root, 2, 561 (no reads of its own), 562, 563
  ASSERT_EQ(r->size(), 5u);
  const ReportEntry& genus = (*r)[2];
  EXPECT_EQ(genus.taxon, 561u);
  EXPECT_EQ(genus.tax_reads, 0u);
  EXPECT_EQ(genus.reads, 25u);
  EXPECT_FLOAT_EQ(genus.percentage, 12.5f);
  EXPECT_EQ(genus.name, "Escherichia");
  EXPECT_EQ(genus.rank, "genus");
  EXPECT_EQ(genus.parent, std::optional<TaxId>(2));
  EXPECT_EQ(genus.depth, 2u);
  EXPECT_EQ(genus.children, (std::vector<TaxId>{562, 563}));
  EXPECT_EQ((*r)[3].taxon, 562u);
  EXPECT_EQ((*r)[3].reads, 20u);
  EXPECT_EQ((*r)[3].tax_reads, 20u);
  EXPECT_FLOAT_EQ((*r)[3].percentage, 10.0f);
  EXPECT_EQ((*r)[4].taxon, 563u);
  EXPECT_EQ((*r)[0].taxon, 1u);
  EXPECT_EQ((*r)[0].parent, std::nullopt);
  EXPECT_EQ((*r)[0].depth, 0u);
  // children lists every child, also those without reads
  EXPECT_EQ((*r)[1].children, (std::vector<TaxId>{561, 620}));
}

TEST(Report, SiblingsByCladeReadsThenTaxonId) {
  Tree t;
  TaxonCountMap tc{{563, hits(7)}, {562, hits(3)}, {621, hits(10)}};
  auto r = t.report(tc, 20);
  ASSERT_TRUE(r.ok());
  // Entries come parent first, each child followed by its whole subtree.
  std::vector<TaxId> order;
  for (const auto& e : *r) order.push_back(e.taxon);
  // 561 and 620 both have 10 clade reads: ascending id; under 561, 563 (7) before 562 (3)
  EXPECT_EQ(order, (std::vector<TaxId>{1, 2, 561, 563, 562, 620, 621}));
  EXPECT_EQ((*r)[2].children, (std::vector<TaxId>{563, 562}));
  // 621 has no name or rank
  EXPECT_EQ(r->back().name, "");
  EXPECT_EQ(r->back().rank, "");
}

TEST(Report, DuplicationAndCoverage) {
  Tree t;
  // With 1000 database k-mers for 562, the 50 found below give a coverage of 50 / 1000 = 0.05.
  t.clade[562] = 1000;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> kmers;
  for (std::uint64_t k = 0; k < 50; ++k) kmers.push_back({k, 1});
  // 563 sees three k-mers twice each: 6 hits / 3 distinct = 2. The k-mers of the two species do
  // not overlap, so 561 has 50 + 3 = 53 distinct ones and 50 + 6 = 56 hits.
  TaxonCountMap tc{{562, hits(4, kmers)}, {563, hits(1, {{100, 2}, {101, 2}, {102, 2}})}};
  auto r = t.report(tc, 5);
  ASSERT_TRUE(r.ok());
  // These point into the report's vector, so it must stay unchanged while they are in use.
  const ReportEntry* e562 = nullptr;
  const ReportEntry* e563 = nullptr;
  const ReportEntry* e561 = nullptr;
  for (const auto& e : *r) {
    if (e.taxon == 562) e562 = &e;
    if (e.taxon == 563) e563 = &e;
    if (e.taxon == 561) e561 = &e;
  }
  ASSERT_TRUE(e562 && e563 && e561);
  EXPECT_FLOAT_EQ(e563->dup, 2.0f);
  EXPECT_EQ(e563->kmers, 3u);
  EXPECT_FLOAT_EQ(e563->cov, 0.0f);  // no database k-mers known
  EXPECT_FLOAT_EQ(e562->cov, 0.05f);
  EXPECT_FLOAT_EQ(e562->dup, 1.0f);
  EXPECT_EQ(e561->kmers, 53u);
  EXPECT_FLOAT_EQ(e561->dup, 56.0f / 53.0f);
}

TEST(Report, TaxaOutsideTheTreeGetNoEntry) {
  Tree t;
  t.parents[900] = 901;  // 901 is missing: 900 hangs loose
  // 900 has a parent that leads nowhere and 12345 is not in the tree at all; only the read of 562
  // reaches the root.
  TaxonCountMap tc{{900, hits(5)}, {12345, hits(2)}, {562, hits(1)}};
  auto r = t.report(tc, 8);
  ASSERT_TRUE(r.ok());
  for (const auto& e : *r) {
    EXPECT_NE(e.taxon, 900u);
    EXPECT_NE(e.taxon, 12345u);
  }
  EXPECT_EQ(r->front().reads, 1u);
  // The total still counts all eight reads: 1 / 8 = 12.5 %.
  EXPECT_FLOAT_EQ(r->front().percentage, 12.5f);
}

TEST(Report, CycleUnderTheRootIsAnError) {
  // The root has a parent other than itself, so going down from 1 to 3 leads back to 1.
  ParentMap loop{{1, 3}, {3, 1}};
  TaxonCountMap tc{{3, hits(1)}};
  auto r = write_report(tc, loop, {}, {}, 1, 1, {}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Cycle detected in taxonomy at taxon 1");
}

TEST(Report, DeepTreeDoesNotExhaustTheStack) {
  ParentMap chain{{1, 1}};
  // Each taxon is the only child of the one before it, so a walk that called itself would need
  // 200000 nested calls.
  for (TaxId t = 2; t <= 200000; ++t) chain[t] = t - 1;
  // The single read sits at the bottom, and the clade sums carry it up, which gives every taxon of
  // the chain an entry.
  TaxonCountMap tc{{200000, hits(1)}};
  auto r = write_report(tc, chain, {}, {}, 1, 1, {}, {});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 200000u);
  EXPECT_EQ(r->back().depth, 199999u);
}

}  // namespace
}  // namespace brinewell::classifier
