// The parallel classification of all reads: each read fills its own slot of the result, each worker
// counts into tallies of its own, and the tallies are added up once at the end.
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <functional>

#include "classify/classify.hpp"
#include "lib/large_vectors.hpp"

namespace brinewell::classifier {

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
    a.record_kmers += b.record_kmers;
    a.record_hits += b.record_hits;
    // Sums commute, so the smaller map is poured into the larger one.
    if (b.kmer_hits.size() > a.kmer_hits.size()) std::swap(a.kmer_hits, b.kmer_hits);
    for (auto k = b.kmer_hits.begin(); k != b.kmer_hits.end(); ++k) a.kmer_hits[k->first] += k->second;
  }
}

namespace {

// One thread's classifier and what it counted: reads per taxon, hits per record.
struct Worker {
  ReadClassifier classifier;
  TaxonCountMap taxon_counts;
  RecordTally tally;
};
using ThreadWorkers = tbb::enumerable_thread_specific<Worker>;

// Each thread's worker, made on its first part. Dense tallies while a byte per record and thread
// fits in `dense_tally_bytes`; sparse ones in ranges of a power of two, some 64 ranges per thread.
std::function<Worker()> make_worker(const KrakenDb& db, const ParentMap& parents, std::uint64_t records,
                                    std::uint64_t dense_tally_bytes, bool& dense) {
  const auto threads = static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency());
  dense = records != 0 && records * (threads + 4) <= dense_tally_bytes;
  unsigned shift = 0;
  while (!dense && (records >> shift) > 64 * threads) ++shift;
  const std::size_t ranges = dense || records == 0 ? 0 : static_cast<std::size_t>(((records - 1) >> shift) + 1);
  const KrakenDb* database = &db;
  const bool is_dense = dense;
  return [database, &parents, records, is_dense, ranges, shift] {
    RecordTally tally;
    tally.counts = make_large<std::uint8_t>(is_dense ? records : 0);
    tally.ranges.resize(ranges);
    tally.range_shift = shift;
    return Worker{ReadClassifier(std::span<const KrakenDb* const>(&database, 1), parents), {}, std::move(tally)};
  };
}

// Hits per record over all threads, summed in parallel.
std::vector<std::uint32_t> sum_tallies(ThreadWorkers& workers, std::uint64_t records) {
  std::vector<const std::uint8_t*> bytes;
  for (auto& w : workers) bytes.push_back(w.tally.counts.data());
  std::vector<std::uint32_t> hits = make_large<std::uint32_t>(records);
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, records, 1 << 16), [&](const auto& range) {
    for (const std::uint8_t* b : bytes)
      for (std::uint64_t r = range.begin(); r != range.end(); ++r) hits[r] += b[r];
  });
  for (auto& w : workers)
    for (const auto& [r, n] : w.tally.overflow) hits[r] += n;
  return hits;
}

// The workers' taxon counts added up, pairwise in parallel rounds.
TaxonCountMap merge_workers(ThreadWorkers& workers) {
  std::vector<TaxonCountMap*> maps;
  for (auto& w : workers) maps.push_back(&w.taxon_counts);
  if (maps.empty()) return {};
  for (std::size_t step = 1; step < maps.size(); step *= 2)
    tbb::parallel_for(std::size_t{0}, (maps.size() + 2 * step - 1) / (2 * step), [&](std::size_t i) {
      const std::size_t left = i * 2 * step, right = left + step;
      if (right >= maps.size()) return;
      if (maps[right]->size() > maps[left]->size()) std::swap(*maps[left], *maps[right]);
      merge_taxon_counts(*maps[left], std::move(*maps[right]));
    });
  return std::move(*maps.front());
}

// Drops the slots of reads without a record, keeping the order of the others.
void drop_unrecorded(std::vector<ClassifiedRead>& records, const std::vector<ReadOutcome>& outcome) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (outcome[i].recorded) {
      if (kept != i) records[kept] = std::move(records[i]);
      ++kept;
    }
  records.resize(kept);
}

// Each taxon's distinct k-mers and hits, added up by a worker of the reduction.
struct Sums {
  std::uint64_t kmers = 0, hits = 0;
};
using TaxonSums = tsl::robin_map<TaxId, Sums>;

// Adds one hit record's hits to its taxon; keeps the last taxon's sums at hand, since consecutive
// records mostly share their taxon.
class SumsAdder {
 public:
  SumsAdder(TaxonSums& sums, const KmerSearcher& searcher) : sums_(sums), searcher_(searcher) {}
  void add(std::uint64_t record, std::uint32_t hits) {
    const TaxId t = searcher_.value_at(record);
    if (at_ == nullptr || t != last_) {
      at_ = &sums_[t];
      last_ = t;
    }
    ++at_->kmers;
    at_->hits += hits;
  }

 private:
  TaxonSums& sums_;
  const KmerSearcher& searcher_;
  Sums* at_ = nullptr;
  TaxId last_ = 0;
};

// The workers' sums poured into the taxa's counts. Sums commute, so the result does not depend on
// the thread count.
void add_sums(ClassifyState& state, const tbb::enumerable_thread_specific<TaxonSums>& per_worker) {
  for (const TaxonSums& sums : per_worker)
    for (const auto& [t, s] : sums) {
      TaxonHits& h = state.taxon_counts[t];
      h.record_kmers += s.kmers;
      h.record_hits += s.hits;
    }
}

// Each taxon's distinct k-mers and hits from the summed hits per record: a parallel reduction over
// blocks of records (a database record is one distinct k-mer of one taxon, so a hit record is one
// distinct k-mer of its taxon). However the hits are spread over the taxa, every worker has its
// share of the records.
void fold_record_hits(ClassifyState& state, const KmerSearcher& searcher, const std::vector<std::uint32_t>& hits) {
  tbb::enumerable_thread_specific<TaxonSums> per_worker;
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, hits.size(), 1 << 16), [&](const auto& range) {
    SumsAdder adder(per_worker.local(), searcher);
    for (std::uint64_t r = range.begin(); r != range.end(); ++r)
      if (hits[r] != 0) adder.add(r, hits[r]);
  });
  add_sums(state, per_worker);
}

// The same from sparse tallies: each range of records is added up over all workers by one task
// (into the largest worker's map of it), and its records then go to their taxa.
void fold_sparse_tallies(ClassifyState& state, const KmerSearcher& searcher, ThreadWorkers& workers) {
  std::vector<RecordTally*> tallies;
  for (auto& w : workers) tallies.push_back(&w.tally);
  const std::size_t ranges = tallies.empty() ? 0 : tallies.front()->ranges.size();
  tbb::enumerable_thread_specific<TaxonSums> per_worker;
  tbb::parallel_for(std::size_t{0}, ranges, [&](std::size_t i) {
    auto* all = &tallies.front()->ranges[i];
    for (RecordTally* t : tallies)
      if (t->ranges[i].size() > all->size()) all = &t->ranges[i];
    for (RecordTally* t : tallies) {
      auto& part = t->ranges[i];
      if (&part == all) continue;
      for (const auto& [record, n] : part) (*all)[record] += n;
      tsl::robin_map<std::uint64_t, std::uint32_t>().swap(part);
    }
    SumsAdder adder(per_worker.local(), searcher);
    for (const auto& [record, n] : *all) adder.add(record, n);
    tsl::robin_map<std::uint64_t, std::uint32_t>().swap(*all);
  });
  add_sums(state, per_worker);
}

}  // namespace

// One thread's classifier and what it counted, made when the thread first classifies a part.
struct PartClassifier::Workers {
  KmerSearcher searcher;
  bool dense = false;
  ThreadWorkers per_thread;

  Workers(const KrakenDb& db, const ParentMap& parents, std::uint64_t dense_tally_bytes)
      : searcher(db), per_thread(make_worker(db, parents, searcher.record_count(), dense_tally_bytes, dense)) {}
};

PartClassifier::PartClassifier(const std::shared_ptr<const KrakenDb>& database,
                               const std::shared_ptr<const ParentMap>& parents, bool keep_sequence,
                               bool skip_unclassified, std::uint64_t dense_tally_bytes)
    : database_(database),
      parents_(parents),
      keep_sequence_(keep_sequence),
      skip_unclassified_(skip_unclassified),
      workers_(std::make_unique<Workers>(*database, *parents, dense_tally_bytes)) {}

PartClassifier::~PartClassifier() = default;

void PartClassifier::classify(std::span<const SequenceRead> reads, ClassifiedRead* records, ReadOutcome* outcomes) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, reads.size(), 256), [&](const auto& range) {
    Worker& w = workers_->per_thread.local();
    w.classifier.use_record_tally(&w.tally);
    w.classifier.classify_span(reads.subspan(range.begin(), range.size()), w.taxon_counts, keep_sequence_,
                               skip_unclassified_, records + range.begin(), outcomes + range.begin());
  });
}

ClassifyState PartClassifier::finish(const std::vector<SequenceRead>& reads, std::vector<ClassifiedRead> records,
                                     std::vector<ReadOutcome> outcomes) {
  return finish_with(reads.data(), std::move(records), std::move(outcomes));
}

ClassifyState PartClassifier::finish(std::vector<ClassifiedRead> records, std::vector<ReadOutcome> outcomes) {
  return finish_with(nullptr, std::move(records), std::move(outcomes));
}

// `reads` (one per outcome) or null: without them the lists of classified and unclassified reads
// stay empty.
ClassifyState PartClassifier::finish_with(const SequenceRead* reads, std::vector<ClassifiedRead> records,
                                          std::vector<ReadOutcome> outcome) {
  ClassifyState state;
  state.records = std::move(records);
  if (!std::all_of(outcome.begin(), outcome.end(), [](const ReadOutcome& o) { return o.recorded; }))
    drop_unrecorded(state.records, outcome);
  if (reads != nullptr) {
    std::size_t classified = 0;
    for (const ReadOutcome& o : outcome) classified += o.classified;
    state.classified.reserve(classified);
    state.unclassified.reserve(outcome.size() - classified);
    for (std::size_t i = 0; i < outcome.size(); ++i)
      (outcome[i].classified ? state.classified : state.unclassified).push_back(&reads[i]);
  }
  std::vector<ReadOutcome>().swap(outcome);

  ThreadWorkers& workers = workers_->per_thread;
  state.taxon_counts = merge_workers(workers);
  if (workers_->dense) {
    std::vector<std::uint32_t> hits = sum_tallies(workers, workers_->searcher.record_count());
    workers.clear();
    fold_record_hits(state, workers_->searcher, hits);
  } else {
    fold_sparse_tallies(state, workers_->searcher, workers);
  }
  return state;
}

ClassifyState classify_reads(const std::shared_ptr<const KrakenDb>& database,
                             const std::shared_ptr<const ParentMap>& parents, const std::vector<SequenceRead>& reads,
                             bool keep_sequence, bool skip_unclassified, std::uint64_t dense_tally_bytes) {
  PartClassifier classifier(database, parents, keep_sequence, skip_unclassified, dense_tally_bytes);
  // A slot per read, filled where it is.
  std::vector<ClassifiedRead> records = make_large<ClassifiedRead>(reads.size());
  std::vector<ReadOutcome> outcome(reads.size());
  classifier.classify(reads, records.data(), outcome.data());
  return classifier.finish(reads, std::move(records), std::move(outcome));
}

}  // namespace brinewell::classifier
