// The parallel classification of all reads: fold each part in order, merge parts left before right.
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tsl/robin_set.h>

#include <algorithm>

#include "brinewell/classifier/classify.hpp"

namespace brinewell::classifier {

ClassifyState new_classify_state() {
  ClassifyState s;
  s.classified.reserve(256);
  s.unclassified.reserve(256);
  s.records.reserve(256);
  return s;
}

void merge_taxon_counts(TaxonCountMap& into, TaxonCountMap&& from) {
  for (auto it = from.begin(); it != from.end(); ++it) {
    auto dst = into.find(it->first);
    if (dst == into.end()) {
      into.emplace(it->first, std::move(it.value()));
      continue;
    }
    TaxonHits& a = dst.value();
    TaxonHits& b = it.value();
    a.read_count += b.read_count;
    // Sums commute, so the smaller map is poured into the larger one.
    if (b.kmer_hits.size() > a.kmer_hits.size()) std::swap(a.kmer_hits, b.kmer_hits);
    for (auto k = b.kmer_hits.begin(); k != b.kmer_hits.end(); ++k) a.kmer_hits[k->first] += k->second;
  }
}

void merge_partial_results(ClassifyState& left, ClassifyState&& right) {
  left.classified.insert(left.classified.end(), right.classified.begin(), right.classified.end());
  left.unclassified.insert(left.unclassified.end(), right.unclassified.begin(), right.unclassified.end());
  left.records.insert(left.records.end(), std::make_move_iterator(right.records.begin()),
                      std::make_move_iterator(right.records.end()));
  if (right.taxon_counts.size() > left.taxon_counts.size()) std::swap(left.taxon_counts, right.taxon_counts);
  merge_taxon_counts(left.taxon_counts, std::move(right.taxon_counts));
}

namespace {

// The per-thread record tallies cost a byte per database record and thread, and their sum four
// bytes per record; beyond this many bytes the parts count into their own hash maps instead.
constexpr std::uint64_t kDenseTallyBytes = 1ULL << 31;

using Tallies = tbb::enumerable_thread_specific<RecordTally>;

// Hits per record over all threads, summed in parallel.
std::vector<std::uint32_t> sum_tallies(Tallies& tallies, std::uint64_t records) {
  std::vector<const std::uint8_t*> bytes;
  for (auto& t : tallies) bytes.push_back(t.counts.data());
  std::vector<std::uint32_t> hits(records);
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, records, 1 << 16), [&](const auto& range) {
    for (const std::uint8_t* b : bytes)
      for (std::uint64_t r = range.begin(); r != range.end(); ++r) hits[r] += b[r];
  });
  for (auto& t : tallies)
    for (const auto& [r, n] : t.overflow) hits[r] += n;
  return hits;
}

// Pours the summed record hits into the k-mer maps of the taxa, in parallel and in one pass over
// the records: the hit records are sorted by taxon (counted per block, then placed), and each
// taxon's map is then filled by one task.
void fold_record_hits(ClassifyState& state, const KmerSearcher& searcher, const std::vector<std::uint32_t>& hits) {
  constexpr std::uint64_t kBlock = 1 << 16;
  const std::uint64_t records = hits.size();
  const std::size_t blocks = static_cast<std::size_t>((records + kBlock - 1) / kBlock);
  auto block_range = [&](std::size_t b) {
    return std::pair<std::uint64_t, std::uint64_t>(b * kBlock, std::min(records, (b + 1) * kBlock));
  };
  // The taxa that got hits, each with its number.
  tsl::robin_set<TaxId> hit_taxa = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, blocks), tsl::robin_set<TaxId>{},
      [&](const auto& range, tsl::robin_set<TaxId> seen) {
        for (std::size_t b = range.begin(); b != range.end(); ++b) {
          auto [lo, hi] = block_range(b);
          for (std::uint64_t r = lo; r != hi; ++r)
            if (hits[r] != 0) seen.insert(searcher.value_at(r));
        }
        return seen;
      },
      [](tsl::robin_set<TaxId> a, const tsl::robin_set<TaxId>& b) {
        a.insert(b.begin(), b.end());
        return a;
      });
  std::vector<TaxId> taxa(hit_taxa.begin(), hit_taxa.end());
  std::sort(taxa.begin(), taxa.end());
  tsl::robin_map<TaxId, std::uint32_t> number;
  number.reserve(taxa.size());
  for (std::size_t i = 0; i < taxa.size(); ++i) number.emplace(taxa[i], static_cast<std::uint32_t>(i));

  // Hit records per block and taxon, then where each block's records of a taxon go.
  std::vector<std::vector<std::uint64_t>> at(blocks, std::vector<std::uint64_t>(taxa.size()));
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    auto [lo, hi] = block_range(b);
    for (std::uint64_t r = lo; r != hi; ++r)
      if (hits[r] != 0) ++at[b][number.find(searcher.value_at(r))->second];
  });
  std::vector<std::uint64_t> taxon_start(taxa.size() + 1);
  std::uint64_t total = 0;
  for (std::size_t t = 0; t < taxa.size(); ++t) {
    taxon_start[t] = total;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint64_t n = at[b][t];
      at[b][t] = total;
      total += n;
    }
  }
  taxon_start[taxa.size()] = total;
  std::vector<std::uint64_t> sorted(total);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    auto [lo, hi] = block_range(b);
    for (std::uint64_t r = lo; r != hi; ++r)
      if (hits[r] != 0) sorted[at[b][number.find(searcher.value_at(r))->second]++] = r;
  });
  std::vector<std::vector<std::uint64_t>>().swap(at);

  std::vector<TaxonHits*> maps(taxa.size());
  for (std::size_t t = 0; t < taxa.size(); ++t) {
    auto it = state.taxon_counts.find(taxa[t]);
    if (it == state.taxon_counts.end()) it = state.taxon_counts.emplace(taxa[t], TaxonHits{}).first;
    maps[t] = &it.value();
  }
  tbb::parallel_for(std::size_t{0}, taxa.size(), [&](std::size_t t) {
    KmerHitMap& kmers = maps[t]->kmer_hits;
    kmers.reserve(kmers.size() + (taxon_start[t + 1] - taxon_start[t]));
    for (std::uint64_t i = taxon_start[t]; i != taxon_start[t + 1]; ++i)
      kmers[searcher.key_at(sorted[i])] += hits[sorted[i]];
  });
}

// One part of the work. oneTBB applies a body to its subranges from left to right and joins the
// body of the right-hand part into the left one, so the lists keep input order.
class FoldBody {
 public:
  FoldBody(const KrakenDb& db, const ParentMap& parents, const std::vector<SequenceRead>& reads, bool keep,
           bool skip, Tallies* tallies)
      : db_(&db), parents_(parents), reads_(reads), keep_(keep), skip_(skip), tallies_(tallies),
        state_(new_classify_state()), classifier_(std::span<const KrakenDb* const>(&db_, 1), parents) {}
  FoldBody(FoldBody& other, tbb::split)
      : FoldBody(*other.db_, other.parents_, other.reads_, other.keep_, other.skip_, other.tallies_) {}

  void operator()(const tbb::blocked_range<std::size_t>& range) {
    // A body may run its ranges on different threads: it counts into the tally of the thread at hand.
    classifier_.use_record_tally(tallies_ ? &tallies_->local() : nullptr);
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const SequenceRead& read = reads_[i];
      bool got = classifier_.classify(read, state_.taxon_counts, keep_, skip_, state_.records);
      (got ? state_.classified : state_.unclassified).push_back(&read);
    }
  }
  void join(FoldBody& right) { merge_partial_results(state_, std::move(right.state_)); }
  ClassifyState take() { return std::move(state_); }

 private:
  const KrakenDb* db_;
  const ParentMap& parents_;
  const std::vector<SequenceRead>& reads_;
  bool keep_;
  bool skip_;
  Tallies* tallies_;
  ClassifyState state_;
  ReadClassifier classifier_;
};

}  // namespace

ClassifyState classify_reads(const std::shared_ptr<const KrakenDb>& database,
                             const std::shared_ptr<const ParentMap>& parents, const std::vector<SequenceRead>& reads,
                             bool keep_sequence, bool skip_unclassified) {
  const KmerSearcher searcher(*database);
  const std::uint64_t records = searcher.record_count();
  const auto threads = static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency());
  const bool dense = !reads.empty() && records != 0 && records * (threads + 4) <= kDenseTallyBytes;
  Tallies tallies([records] { return RecordTally{std::vector<std::uint8_t>(records), {}}; });
  FoldBody body(*database, *parents, reads, keep_sequence, skip_unclassified, dense ? &tallies : nullptr);
  if (!reads.empty()) {
    // Parts of at least 256 reads, and not many more parts than threads: a split costs a merge.
    const std::size_t parts = 8 * static_cast<std::size_t>(threads);
    tbb::parallel_reduce(tbb::blocked_range<std::size_t>(0, reads.size(), std::max<std::size_t>(256, reads.size() / parts)),
                         body);
  }
  ClassifyState state = body.take();
  if (dense) {
    std::vector<std::uint32_t> hits = sum_tallies(tallies, records);
    tallies.clear();
    fold_record_hits(state, searcher, hits);
  }
  return state;
}

}  // namespace brinewell::classifier
