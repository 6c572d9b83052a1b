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

// Pours the summed record hits into the k-mer maps of the taxa. The taxa are shared out among
// the tasks by id, so each map is filled by one task and none waits for another.
void fold_record_hits(ClassifyState& state, const KmerSearcher& searcher, const std::vector<std::uint32_t>& hits) {
  // Every taxon that got a hit needs its entry before the tasks start: they only touch its value.
  tsl::robin_set<TaxId> hit_taxa = tbb::parallel_reduce(
      tbb::blocked_range<std::uint64_t>(0, hits.size(), 1 << 16), tsl::robin_set<TaxId>{},
      [&](const auto& range, tsl::robin_set<TaxId> seen) {
        TaxId last = 0;
        for (std::uint64_t r = range.begin(); r != range.end(); ++r) {
          if (hits[r] == 0) continue;
          TaxId t = searcher.value_at(r);
          if (t != last || seen.empty()) seen.insert(t);
          last = t;
        }
        return seen;
      },
      [](tsl::robin_set<TaxId> a, const tsl::robin_set<TaxId>& b) {
        a.insert(b.begin(), b.end());
        return a;
      });
  std::vector<std::pair<TaxId, TaxonHits*>> owned;
  owned.reserve(hit_taxa.size());
  for (TaxId t : hit_taxa) {
    auto it = state.taxon_counts.find(t);
    if (it == state.taxon_counts.end()) it = state.taxon_counts.emplace(t, TaxonHits{}).first;
    owned.emplace_back(t, &it.value());
  }
  std::sort(owned.begin(), owned.end());
  const std::size_t tasks = std::min<std::size_t>(owned.size(), 4 * static_cast<std::size_t>(
                                                                        tbb::this_task_arena::max_concurrency()));
  tbb::parallel_for(std::size_t{0}, tasks, [&](std::size_t task) {
    // This task's taxa; a record's taxon is found among them by its id.
    tsl::robin_map<TaxId, TaxonHits*> mine;
    for (std::size_t i = task; i < owned.size(); i += tasks) mine.emplace(owned[i].first, owned[i].second);
    tsl::robin_map<TaxId, std::size_t> room;
    for (std::uint64_t r = 0; r < hits.size(); ++r)
      if (hits[r] != 0)
        if (auto it = mine.find(searcher.value_at(r)); it != mine.end()) ++room[it->first];
    for (const auto& [t, n] : room) mine.at(t)->kmer_hits.reserve(mine.at(t)->kmer_hits.size() + n);
    for (std::uint64_t r = 0; r < hits.size(); ++r) {
      if (hits[r] == 0) continue;
      auto it = mine.find(searcher.value_at(r));
      if (it != mine.end()) it->second->kmer_hits[searcher.key_at(r)] += hits[r];
    }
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
