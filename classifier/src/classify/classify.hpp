#pragma once
// Classification of reads: per read k-mer lookups, the heaviest root-to-leaf path, hit lists, and the
// parallel fold over all reads.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "brinewell/classifier/krakendb.hpp"
#include "brinewell/classifier/types.hpp"

namespace brinewell::classifier {

struct ClassifyState {
  std::vector<const SequenceRead*> classified;
  std::vector<const SequenceRead*> unclassified;
  std::vector<ClassifiedRead> records;
  TaxonCountMap taxon_counts;
};

void merge_taxon_counts(TaxonCountMap& into, TaxonCountMap&& from);

// The per-record tallies of classify_reads are dense (a byte per record and thread) while
// records * (threads + 4) bytes stay within this, and sparse beyond.
inline constexpr std::uint64_t kDenseTallyBytes = 1ULL << 31;

// Classifies all reads on the data-parallel pool; the result does not depend on the thread count.
// Each taxon's k-mers come as record_kmers and record_hits (no k-mer maps).
ClassifyState classify_reads(const std::shared_ptr<const KrakenDb>& database,
                             const std::shared_ptr<const ParentMap>& parents, const std::vector<SequenceRead>& reads,
                             bool keep_sequence, bool skip_unclassified,
                             std::uint64_t dense_tally_bytes = kDenseTallyBytes);

struct ReadOutcome;

// classify_reads for reads that come in parts, as a file is read: each part is classified on the
// pool as soon as it is there, from any thread, and finish() then gives classify_reads' result for
// all the reads in their order, however they were parted and whatever the thread count.
class PartClassifier {
 public:
  PartClassifier(const std::shared_ptr<const KrakenDb>& database, const std::shared_ptr<const ParentMap>& parents,
                 bool keep_sequence, bool skip_unclassified, std::uint64_t dense_tally_bytes = kDenseTallyBytes);
  PartClassifier(const PartClassifier&) = delete;
  PartClassifier& operator=(const PartClassifier&) = delete;
  ~PartClassifier();

  // Classifies reads[i] into records[i] and outcomes[i].
  void classify(std::span<const SequenceRead> reads, ClassifiedRead* records, ReadOutcome* outcomes);
  // All the reads, with the records and outcomes their parts were given, in the same order.
  ClassifyState finish(const std::vector<SequenceRead>& reads, std::vector<ClassifiedRead> records,
                       std::vector<ReadOutcome> outcomes);
  // The same when the reads went once classified: the lists of classified and unclassified reads
  // stay empty.
  ClassifyState finish(std::vector<ClassifiedRead> records, std::vector<ReadOutcome> outcomes);

 private:
  struct Workers;
  ClassifyState finish_with(const SequenceRead* reads, std::vector<ClassifiedRead> records,
                            std::vector<ReadOutcome> outcomes);
  std::shared_ptr<const KrakenDb> database_;
  std::shared_ptr<const ParentMap> parents_;
  bool keep_sequence_, skip_unclassified_;
  std::unique_ptr<Workers> workers_;
};

// Classifies one read against the databases (tried in order; the first one's k cuts the k-mers).
bool classify_sequence(const SequenceRead& read, std::span<const KrakenDb* const> databases, const ParentMap& parents,
                       TaxonCountMap& taxon_counts, bool keep_sequence, bool skip_unclassified,
                       std::vector<ClassifiedRead>& records);

// Distinct taxa with their hit counts for one read.
using HitCounts = std::vector<std::pair<TaxId, std::uint32_t>>;
TaxId resolve_tree(const HitCounts& hit_counts, const ParentMap& parents);

// One thread's hits per record of the first database. Dense: a byte per record, and the counts
// that filled a byte (255 hits) moved on to a map. Sparse (for a database too large for a byte per
// record and thread): a map per range of records, so that the ranges can be added up across
// threads in parallel. Each thread counts into its own, so no cache line is shared between
// threads; classify_reads adds them up once at the end.
struct RecordTally {
  std::vector<std::uint8_t> counts;  // dense: per record
  tsl::robin_map<std::uint64_t, std::uint32_t> overflow;
  std::vector<tsl::robin_map<std::uint64_t, std::uint32_t>> ranges;  // sparse: record >> range_shift
  unsigned range_shift = 0;

  void add(std::uint64_t record) {
    if (!counts.empty()) {
      if (++counts[record] == 255) {
        overflow[record] += 255;
        counts[record] = 0;
      }
    } else {
      ++ranges[record >> range_shift][record];
    }
  }
};

// What became of one read.
struct ReadOutcome {
  bool classified = false;
  bool recorded = false;  // the read has a record (it was filled in)
};

// The per-read work with reusable scratch space; one per worker.
class ReadClassifier {
 public:
  ReadClassifier(std::span<const KrakenDb* const> databases, const ParentMap& parents);
  bool classify(const SequenceRead& read, TaxonCountMap& taxon_counts, bool keep_sequence, bool skip_unclassified,
                std::vector<ClassifiedRead>& records);
  // The same, filling `record` (whatever it held) in place of appending to a list.
  ReadOutcome classify_into(const SequenceRead& read, TaxonCountMap& taxon_counts, bool keep_sequence,
                            bool skip_unclassified, ClassifiedRead& record);
  // Classifies reads in order, read i into records[i] and outcomes[i]. The memory reads of the next
  // two reads' lookups are started while one read is searched, so they have arrived when it is
  // their turn.
  void classify_span(std::span<const SequenceRead> reads, TaxonCountMap& taxon_counts, bool keep_sequence,
                     bool skip_unclassified, ClassifiedRead* records, ReadOutcome* outcomes);
  // Counts the hits of the first database per record into `tally` (the calling thread's own), in
  // place of the k-mer maps of taxon_counts; null goes back to the maps.
  void use_record_tally(RecordTally* tally) { record_tally_ = tally; }
  const KmerSearcher& searcher() const { return searchers_.front(); }

 private:
  // One read's positions on their way through the lookups.
  struct Positions {
    std::size_t n = 0;                    // positions (0: the read is shorter than k)
    std::vector<std::uint32_t> taxa;      // per position: taxon found (0: none)
    std::vector<std::uint8_t> ambiguous;  // per position: 1 when a base is not A, C, G or T
    std::vector<std::uint64_t> kmers;     // per position: canonical k-mer
    std::vector<std::uint64_t> rcs;       // per position: its reverse complement
    std::vector<std::uint64_t> bins;      // per position: its minimizer bin (single database)
    std::vector<std::uint64_t> lo, hi;    // per position: its bin's records (single database)
    std::vector<std::uint64_t> windows;   // per window start: its canonical bases, scrambled

    // Room for the `count` positions of the next read, its taxa cleared.
    void start(std::size_t count) {
      n = count;
      taxa.assign(count, 0);
      ambiguous.resize(count);
      kmers.resize(count);
      rcs.resize(count);
    }
  };

  // The steps of one read, in order.
  void cut_kmers(std::string_view seq, Positions& p) const;
  void locate_bins(Positions& p) const;
  void touch_records(const Positions& p) const;
  void look_up_kmers(Positions& p, TaxonCountMap& taxon_counts);
  TaxId call_taxon(TaxonCountMap& taxon_counts) const;
  void write_hit_list(const Positions& p, std::string& out) const;
  ReadOutcome finish(const SequenceRead& read, Positions& p, TaxonCountMap& taxon_counts, bool keep_sequence,
                     bool skip_unclassified, ClassifiedRead& record);

  std::uint32_t lookup(std::uint64_t kmer, std::uint64_t rc, std::int64_t& record) const;

  RecordTally* record_tally_ = nullptr;

  std::vector<KmerSearcher> searchers_;
  const ParentMap& parents_;
  bool staged_ = false;  // one database: its bins are found while cutting, and looked up in stages
  Positions ring_[3];    // the read being searched and the next two
  HitCounts hits_;
};

}  // namespace brinewell::classifier
