// taxDB and counts text (split at the first NUL byte), then lca and the report over the result.
#include <string_view>

#include "brinewell/classifier/taxdb.hpp"
#include "classify/classify.hpp"
#include "classify/classify_stats.hpp"

using namespace brinewell::classifier;

// Parses the input as a taxonomy with counts and, if that succeeds, runs lca, resolve_tree and
// write_report on sample hits made from the parsed taxa, so that those calls meet taxa the parent
// map holds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t nul = all.find('\0');
  std::string_view taxdb = all.substr(0, nul);
  std::string_view counts = nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);
  auto tax = parse_taxonomy(taxdb, counts);
  if (!tax) return 0;
  TaxonCountMap tc;
  HitCounts hits;
  std::uint32_t n = 0;
  for (const auto& [t, p] : tax->parents) {
    (void)lca(tax->parents, t, p);
    // Only the first 16 taxa get reads and hits, which bounds the sample, while n goes on to count
    // every taxon.
    if (n++ < 16) {
      tc[t].read_count = n;
      tc[t].kmer_hits[n] = n;
      hits.emplace_back(t, n % 3 + 1);
    }
  }
  (void)resolve_tree(hits, tax->parents);
  (void)write_report(tc, tax->parents, tax->names, tax->ranks, 1, n, tax->clade_kmer_counts, tax->kmer_counts);
  return 0;
}
