// The per-taxon report. Both walks of the tree use explicit stacks, so a deep taxonomy cannot
// exhaust the thread's stack.
#include <algorithm>

#include <tsl/robin_set.h>

#include "classify/classify_stats.hpp"

namespace brinewell::classifier {

ChildrenMap build_children_map(const ParentMap& parents) {
  ChildrenMap children;
  children.reserve(parents.size());
  // Each taxon gets an entry first, so leaves are present with an empty list.
  for (const auto& [t, p] : parents) children.try_emplace(t);
  // A root is recorded as its own parent or with parent 0. Linking it to itself would make
  // compute_clade_totals report a cycle there.
  for (const auto& [t, p] : parents)
    if (p != t && p != 0) children[p].push_back(t);
  // A fixed order, whatever the map's visiting order: ascending taxon id.
  for (auto it = children.begin(); it != children.end(); ++it) std::sort(it.value().begin(), it.value().end());
  return children;
}

StatsMap collect_taxon_counts(const TaxonCountMap& taxon_counts, const CountMap& clade_kmer_counts,
                              const CountMap& kmer_counts, const ParentMap& parents) {
  StatsMap stats;
  // Room for the worst case, where no counted taxon is in the parent map.
  stats.reserve(parents.size() + taxon_counts.size());
  auto get = [](const CountMap& m, TaxId t) -> std::uint32_t {
    auto it = m.find(t);
    return it == m.end() ? 0 : it->second;
  };
  for (const auto& [t, p] : parents) {
    TaxonStats s;
    s.db_kmers = get(kmer_counts, t);
    s.clade_db_kmers = get(clade_kmer_counts, t);
    stats.emplace(t, s);
  }
  for (const auto& [t, hits] : taxon_counts) {
    // A taxon missing from the parent map gets its entry here, with both database counts left at
    // 0.
    TaxonStats& s = stats[t];
    s.unique_kmers = hits.distinct_kmers();
    s.distinct_kmers = static_cast<std::uint32_t>(s.unique_kmers);
    s.hit_total = hits.hit_total();
    s.reads = hits.read_count;
    // Clade fields start as the taxon's own values. compute_clade_totals replaces them only for
    // taxa it reaches from the root, so others keep these.
    s.clade_unique_kmers = s.unique_kmers;
    s.clade_reads = s.reads;
    s.clade_hit_total = s.hit_total;
    s.clade_distinct_kmers = s.distinct_kmers;
  }
  return stats;
}

// Post-order walk: each frame starts with its taxon's own counts, gathers those of finished
// children, and is written back once no child is left. With 2 reads at the root and children
// holding 3 and 5, the root's frame goes 2, 5, 10.
Status compute_clade_totals(TaxId root, const ChildrenMap& children, StatsMap& stats) {
  struct Frame {
    TaxId taxon;
    const std::vector<TaxId>* kids;
    std::size_t next;
    std::uint64_t unique;
    std::uint32_t reads, hits, distinct;
  };
  static const std::vector<TaxId> kNone;
  // Holds just the taxa between the root and the current frame, so meeting one again means the
  // tree loops back on itself.
  tsl::robin_set<TaxId> on_path;
  std::vector<Frame> stack;
  auto enter = [&](TaxId t) -> Status {
    if (!on_path.insert(t).second)
      return make_error(ErrorKind::InvalidData, "Cycle detected in taxonomy at taxon " + std::to_string(t));
    // Inserts a zeroed entry if the taxon has none, such as a root unknown to both maps.
    const TaxonStats& s = stats[t];
    auto c = children.find(t);
    stack.push_back(
        {t, c == children.end() ? &kNone : &c->second, 0, s.unique_kmers, s.reads, s.hit_total, s.distinct_kmers});
    return Ok{};
  };
  if (auto s = enter(root); !s) return s;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.kids->size()) {
      // The child is copied and the index advanced before enter, because its push_back can move
      // the stack's storage and leave f dangling.
      TaxId child = (*f.kids)[f.next++];
      if (auto s = enter(child); !s) return s;
      continue;
    }
    // Copied out, since pop_back destroys the frame f refers to.
    Frame done = f;
    stack.pop_back();
    TaxonStats& s = stats[done.taxon];
    s.clade_unique_kmers = done.unique;
    s.clade_reads = done.reads;
    s.clade_hit_total = done.hits;
    s.clade_distinct_kmers = done.distinct;
    on_path.erase(done.taxon);
    if (!stack.empty()) {
      Frame& up = stack.back();
      up.unique += done.unique;
      up.reads += done.reads;  // 32-bit sums wrap
      up.hits += done.hits;
      up.distinct += done.distinct;
    }
  }
  return Ok{};
}

Result<std::vector<ReportEntry>> write_report(const TaxonCountMap& taxon_counts, const ParentMap& parents,
                                              const TaxonTextMap& names, const TaxonTextMap& ranks, TaxId root,
                                              std::uint32_t total_reads, const CountMap& clade_kmer_counts,
                                              const CountMap& kmer_counts) {
  ChildrenMap children = build_children_map(parents);
  StatsMap stats = collect_taxon_counts(taxon_counts, clade_kmer_counts, kmer_counts, parents);
  // A cycle ends the report before any entry is built.
  if (auto s = compute_clade_totals(root, children, stats); !s) return std::move(s).error();

  auto clade_reads_of = [&](TaxId t) -> std::uint32_t {
    auto it = stats.find(t);
    return it == stats.end() ? 0 : it->second.clade_reads;
  };
  auto text_of = [](const TaxonTextMap& m, TaxId t) {
    auto it = m.find(t);
    return it == m.end() ? std::string() : it->second;
  };

  struct Pending {
    TaxId taxon;
    std::optional<TaxId> parent;
    std::uint64_t depth;
  };
  std::vector<ReportEntry> entries;
  // The root alone has no parent; depth counts the edges below it.
  std::vector<Pending> stack{{root, std::nullopt, 0}};
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    auto sit = stats.find(p.taxon);
    const TaxonStats s = sit == stats.end() ? TaxonStats{} : sit->second;
    // Skipping a taxon here also drops its whole subtree, because its children are never pushed.
    // It may still appear in its parent's children list, sorted behind those with reads.
    if (s.clade_reads == 0 && s.reads == 0) continue;
    ReportEntry e;
    e.rank = text_of(ranks, p.taxon);
    e.name = text_of(names, p.taxon);
    if (auto c = children.find(p.taxon); c != children.end()) e.children = c->second;
    // Descending clade reads; equal counts keep ascending taxon id.
    std::stable_sort(e.children.begin(), e.children.end(),
                     [&](TaxId a, TaxId b) { return clade_reads_of(a) > clade_reads_of(b); });
    e.parent = p.parent;
    e.depth = p.depth;
    e.percentage = static_cast<float>(s.clade_reads) * 100.0f / static_cast<float>(total_reads);
    e.reads = s.clade_reads;
    e.tax_reads = s.reads;
    e.kmers = static_cast<std::uint32_t>(s.clade_unique_kmers);
    // Mean hits per distinct k-mer in the clade: 12 hits on 4 k-mers give 3.0. The zero test
    // avoids dividing by 0.
    e.dup = s.clade_unique_kmers == 0
                ? 0.0f
                : static_cast<float>(s.clade_hit_total) / static_cast<float>(s.clade_unique_kmers);
    // Share of the clade's database k-mers that were seen: 4 of 16 give 0.25.
    e.cov = s.clade_db_kmers == 0 ? 0.0f
                                  : static_cast<float>(s.clade_distinct_kmers) / static_cast<float>(s.clade_db_kmers);
    e.taxon = p.taxon;
    // Pushed in reverse so that the child with the most reads is popped next, which yields
    // pre-order. Sorted children 3, 2, 4 are pushed as 4, 2, 3, and 3 comes off first.
    for (auto c = e.children.rbegin(); c != e.children.rend(); ++c) stack.push_back({*c, p.taxon, p.depth + 1});
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace brinewell::classifier
