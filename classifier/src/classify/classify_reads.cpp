// The parallel classification of all reads: fold each part in order, merge parts left before right.
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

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
  if (left.record_hits.empty()) {
    std::swap(left.record_hits, right.record_hits);
  } else if (!right.record_hits.empty()) {
    for (std::size_t i = 0; i < left.record_hits.size(); ++i) left.record_hits[i] += right.record_hits[i];
  }
}

namespace {

// Dense per-record tallies cost 4 bytes per database record and part; beyond this many records
// the parts count into hash maps instead.
constexpr std::uint64_t kDenseRecordLimit = 1ULL << 25;

void fold_record_hits(ClassifyState& state, const KmerSearcher& searcher) {
  std::vector<std::uint32_t> hits = std::move(state.record_hits);
  // Room first, so that the maps do not grow step by step.
  tsl::robin_map<TaxId, std::size_t> distinct;
  for (std::uint64_t r = 0; r < hits.size(); ++r)
    if (hits[r] != 0) ++distinct[searcher.value_at(r)];
  for (const auto& [t, count] : distinct) {
    auto it = state.taxon_counts.find(t);
    if (it == state.taxon_counts.end()) it = state.taxon_counts.emplace(t, TaxonHits{}).first;
    it.value().kmer_hits.reserve(it->second.kmer_hits.size() + count);
  }
  TaxonHits* last = nullptr;
  TaxId last_taxon = 0;
  for (std::uint64_t r = 0; r < hits.size(); ++r) {
    if (hits[r] == 0) continue;
    TaxId t = searcher.value_at(r);
    if (last == nullptr || t != last_taxon) {
      auto it = state.taxon_counts.find(t);
      if (it == state.taxon_counts.end()) it = state.taxon_counts.emplace(t, TaxonHits{}).first;
      last = &it.value();
      last_taxon = t;
    }
    last->kmer_hits[searcher.key_at(r)] += hits[r];
  }
}

}  // namespace

namespace {

// One part of the work. oneTBB applies a body to its subranges from left to right and joins the
// body of the right-hand part into the left one, so the lists keep input order.
class FoldBody {
 public:
  FoldBody(const KrakenDb& db, const ParentMap& parents, const std::vector<SequenceRead>& reads, bool keep,
           bool skip)
      : db_(&db), parents_(parents), reads_(reads), keep_(keep), skip_(skip), state_(new_classify_state()),
        classifier_(std::span<const KrakenDb* const>(&db_, 1), parents),
        dense_(classifier_.searcher().record_count() <= kDenseRecordLimit) {}
  FoldBody(FoldBody& other, tbb::split) : FoldBody(*other.db_, other.parents_, other.reads_, other.keep_, other.skip_) {}

  void operator()(const tbb::blocked_range<std::size_t>& range) {
    if (dense_ && state_.record_hits.empty()) {
      state_.record_hits.assign(classifier_.searcher().record_count(), 0);
      classifier_.use_record_hits(&state_.record_hits);
    }
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const SequenceRead& read = reads_[i];
      bool got = classifier_.classify(read, state_.taxon_counts, keep_, skip_, state_.records);
      (got ? state_.classified : state_.unclassified).push_back(&read);
    }
  }
  void join(FoldBody& right) {
    merge_partial_results(state_, std::move(right.state_));
    if (dense_ && !state_.record_hits.empty()) classifier_.use_record_hits(&state_.record_hits);
  }
  ClassifyState take() { return std::move(state_); }

 private:
  const KrakenDb* db_;
  const ParentMap& parents_;
  const std::vector<SequenceRead>& reads_;
  bool keep_;
  bool skip_;
  ClassifyState state_;
  ReadClassifier classifier_;
  bool dense_;
};

}  // namespace

ClassifyState classify_reads(const std::shared_ptr<const KrakenDb>& database,
                             const std::shared_ptr<const ParentMap>& parents, const std::vector<SequenceRead>& reads,
                             bool keep_sequence, bool skip_unclassified) {
  FoldBody body(*database, *parents, reads, keep_sequence, skip_unclassified);
  if (!reads.empty()) {
    // Parts of at least 256 reads, and not many more parts than threads: a split costs a merge.
    const std::size_t parts = 8 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    tbb::parallel_reduce(tbb::blocked_range<std::size_t>(0, reads.size(), std::max<std::size_t>(256, reads.size() / parts)),
                         body);
  }
  ClassifyState state = body.take();
  if (!state.record_hits.empty()) fold_record_hits(state, KmerSearcher(*database));
  return state;
}

}  // namespace brinewell::classifier
