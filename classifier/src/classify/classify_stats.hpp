/*
 * Turns per-taxon read and k-mer tallies into report rows for the tree below a root. The steps
 * share one StatsMap and depend on their order: the children lists and each taxon's own counts
 * come first, then compute_clade_totals sums upwards in place, and write_report reads the result.
 */
#pragma once
// The per-taxon report: clade totals over the taxonomy tree and the entries in pre-order.
#include <cstdint>
#include <vector>

#include "brinewell/classifier/result.hpp"
#include "brinewell/classifier/types.hpp"

namespace brinewell::classifier {

struct TaxonStats {
  std::uint64_t unique_kmers = 0;
  std::uint64_t clade_unique_kmers = 0;
  std::uint32_t reads = 0;
  std::uint32_t clade_reads = 0;
  std::uint32_t hit_total = 0;
  std::uint32_t clade_hit_total = 0;
  std::uint32_t db_kmers = 0;
  // Taken ready-made from the clade counts passed in, not summed over the tree like the other
  // clade fields.
  std::uint32_t clade_db_kmers = 0;
  std::uint32_t distinct_kmers = 0;
  std::uint32_t clade_distinct_kmers = 0;
};

using ChildrenMap = tsl::robin_map<TaxId, std::vector<TaxId>>;
using StatsMap = tsl::robin_map<TaxId, TaxonStats>;

Result<std::vector<ReportEntry>> write_report(const TaxonCountMap& taxon_counts, const ParentMap& parents,
                                              const TaxonTextMap& names, const TaxonTextMap& ranks, TaxId root,
                                              std::uint32_t total_reads, const CountMap& clade_kmer_counts,
                                              const CountMap& kmer_counts);

// Steps of write_report. Children lists come out in ascending taxon id.
ChildrenMap build_children_map(const ParentMap& parents);
StatsMap collect_taxon_counts(const TaxonCountMap& taxon_counts, const CountMap& clade_kmer_counts,
                              const CountMap& kmer_counts, const ParentMap& parents);
// Expects stats from collect_taxon_counts; on an error, some clade fields may already be
// overwritten.
Status compute_clade_totals(TaxId root, const ChildrenMap& children, StatsMap& stats);

}  // namespace brinewell::classifier
