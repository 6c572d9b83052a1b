// The parallel classification of all reads: each read fills its own slot of the result, each worker
// counts into tallies of its own, and the tallies are added up once at the end.
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tsl/robin_set.h>

#include <algorithm>

#include "brinewell/classifier/classify.hpp"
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
    // Sums commute, so the smaller map is poured into the larger one.
    if (b.kmer_hits.size() > a.kmer_hits.size()) std::swap(a.kmer_hits, b.kmer_hits);
    for (auto k = b.kmer_hits.begin(); k != b.kmer_hits.end(); ++k) a.kmer_hits[k->first] += k->second;
  }
}

namespace {

// The per-thread record tallies cost a byte per database record and thread, and their sum four
// bytes per record; beyond this many bytes the parts count into their own hash maps instead.
constexpr std::uint64_t kDenseTallyBytes = 1ULL << 31;

// One thread's classifier and what it counted: reads per taxon (and, without record tallies, the
// k-mer maps), hits per record.
struct Worker {
  ReadClassifier classifier;
  TaxonCountMap taxon_counts;
  RecordTally tally;
};
using Workers = tbb::enumerable_thread_specific<Worker>;

// Hits per record over all threads, summed in parallel.
std::vector<std::uint32_t> sum_tallies(Workers& workers, std::uint64_t records) {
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
TaxonCountMap merge_workers(Workers& workers) {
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
  std::vector<std::uint64_t> sorted = make_large<std::uint64_t>(total);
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
    // Filled to 90 % rather than half: the maps of all taxa hold every hit record, and their buckets
    // were half the run's fresh memory.
    kmers.max_load_factor(0.9f);
    kmers.reserve(kmers.size() + (taxon_start[t + 1] - taxon_start[t]));
    for (std::uint64_t i = taxon_start[t]; i != taxon_start[t + 1]; ++i)
      kmers[searcher.key_at(sorted[i])] += hits[sorted[i]];
  });
}

}  // namespace

ClassifyState classify_reads(const std::shared_ptr<const KrakenDb>& database,
                             const std::shared_ptr<const ParentMap>& parents, const std::vector<SequenceRead>& reads,
                             bool keep_sequence, bool skip_unclassified) {
  const KmerSearcher searcher(*database);
  const std::uint64_t records = searcher.record_count();
  const auto threads = static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency());
  const bool dense = !reads.empty() && records != 0 && records * (threads + 4) <= kDenseTallyBytes;
  const KrakenDb* db = database.get();
  Workers workers([&] {
    return Worker{ReadClassifier(std::span<const KrakenDb* const>(&db, 1), *parents), {},
                  RecordTally{make_large<std::uint8_t>(dense ? records : 0), {}}};
  });

  // A slot per read, filled where it is.
  ClassifyState state;
  state.records = make_large<ClassifiedRead>(reads.size());
  std::vector<ReadOutcome> outcome(reads.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, reads.size(), 256), [&](const auto& range) {
    Worker& w = workers.local();
    w.classifier.use_record_tally(dense ? &w.tally : nullptr);
    w.classifier.classify_span(std::span<const SequenceRead>(reads).subspan(range.begin(), range.size()),
                               w.taxon_counts, keep_sequence, skip_unclassified, &state.records[range.begin()],
                               &outcome[range.begin()]);
  });

  if (!std::all_of(outcome.begin(), outcome.end(), [](const ReadOutcome& o) { return o.recorded; }))
    drop_unrecorded(state.records, outcome);
  std::size_t classified = 0;
  for (const ReadOutcome& o : outcome) classified += o.classified;
  state.classified.reserve(classified);
  state.unclassified.reserve(reads.size() - classified);
  for (std::size_t i = 0; i < reads.size(); ++i)
    (outcome[i].classified ? state.classified : state.unclassified).push_back(&reads[i]);
  std::vector<ReadOutcome>().swap(outcome);

  state.taxon_counts = merge_workers(workers);
  if (dense) {
    std::vector<std::uint32_t> hits = sum_tallies(workers, records);
    workers.clear();
    fold_record_hits(state, searcher, hits);
  }
  return state;
}

}  // namespace brinewell::classifier
