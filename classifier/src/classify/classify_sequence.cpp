// Classification of one read: k-mer lookups, hit counts, the resolved taxon and the hit list.
#include <algorithm>
#include <array>
#include <charconv>

#include "brinewell/classifier/taxdb.hpp"
#include "classify/classify.hpp"

namespace brinewell::classifier {

namespace {

constexpr std::uint8_t kBad = 4;

constexpr std::array<std::uint8_t, 256> make_codes() {
  std::array<std::uint8_t, 256> t{};
  for (auto& c : t) c = kBad;
  t['A'] = t['a'] = 0;
  t['C'] = t['c'] = 1;
  t['G'] = t['g'] = 2;
  t['T'] = t['t'] = 3;
  return t;
}
constexpr std::array<std::uint8_t, 256> kCodes = make_codes();

std::uint32_t hits_of(const HitCounts& hits, TaxId t) {
  for (const auto& [taxon, count] : hits)
    if (taxon == t) return count;
  return 0;
}

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Adds one found k-mer to the tallies; keeps the last taxon's entry at hand because a read's
// consecutive k-mers mostly share their taxon.
class Tally {
 public:
  explicit Tally(TaxonCountMap& counts) : counts_(counts) {}
  void add(TaxId t, std::uint64_t kmer) {
    if (t != last_ || hits_ == nullptr) {
      auto it = counts_.find(t);
      if (it == counts_.end()) it = counts_.emplace(t, TaxonHits{}).first;
      hits_ = &it.value();
      last_ = t;
    }
    ++hits_->kmer_hits[kmer];
  }

 private:
  TaxonCountMap& counts_;
  TaxonHits* hits_ = nullptr;
  TaxId last_ = 0;
};

}  // namespace

TaxId resolve_tree(const HitCounts& hit_counts, const ParentMap& parents) {
  std::uint32_t best_score = 0;
  TaxId best_taxon = 0;
  std::vector<TaxId> ties;
  for (const auto& [t, own] : hit_counts) {
    (void)own;
    std::uint32_t score = 0;
    TaxId x = t;
    for (std::size_t steps = 0; x != 0 && steps <= parents.size(); ++steps) {  // bounded: every walk ends
      score += hits_of(hit_counts, x);
      auto it = parents.find(x);
      if (it == parents.end() || it->second == x) break;
      x = it->second;
    }
    if (score > best_score) {
      best_score = score;
      best_taxon = t;
      ties.clear();
    } else if (score == best_score) {
      if (ties.empty()) ties.push_back(best_taxon);
      ties.push_back(t);
    }
  }
  if (ties.empty()) return best_taxon;
  std::sort(ties.begin(), ties.end());
  TaxId result = ties.front();
  for (std::size_t i = 1; i < ties.size(); ++i) result = lca(parents, result, ties[i]);
  return result;
}

ReadClassifier::ReadClassifier(std::span<const KrakenDb* const> databases, const ParentMap& parents)
    : parents_(parents) {
  for (const KrakenDb* db : databases) searchers_.emplace_back(*db);
  staged_ = searchers_.size() == 1;
}

std::uint32_t ReadClassifier::lookup(std::uint64_t kmer, std::uint64_t rc, std::int64_t& record) const {
  record = -1;
  for (std::size_t i = 0; i < searchers_.size(); ++i) {
    const KmerSearcher& s = searchers_[i];
    if (s.k() != searchers_.front().k()) continue;  // a k-mer cut for another k cannot be in it
    std::int64_t r = s.find(kmer, rc);
    if (r < 0) continue;
    if (i == 0) record = r;
    return s.value_at(static_cast<std::uint64_t>(r));
  }
  return 0;
}

namespace {

// The bin of each k-mer in turn: the smallest of its `span` windows, kept as a sliding minimum that
// is rescanned only when the smallest window slides out, instead of computed anew for every k-mer.
struct SlidingMinimum {
  std::uint64_t least = 0;   // the smallest window of the last k-mer
  std::size_t least_at = 0;  // where it starts
  bool known = false;        // false after an ambiguous position

  std::uint64_t at(const std::vector<std::uint64_t>& windows, std::size_t pos, std::size_t span) {
    const std::size_t newest = pos + span - 1;
    if (known && least_at >= pos) {
      if (windows[newest] <= least) least = windows[newest], least_at = newest;
    } else {
      least = ~0ULL;
      for (std::size_t w = pos; w <= newest; ++w)
        if (windows[w] <= least) least = windows[w], least_at = w;
      known = true;
    }
    return least;
  }
};

}  // namespace

// Rolling 2-bit encoding of each k-mer and of its reverse complement; with one database also each
// k-mer's bin, the smallest scrambled canonical window in the k-mer. A read shorter than k has no
// positions.
void ReadClassifier::cut_kmers(std::string_view seq, Positions& p) const {
  const std::size_t k = searchers_.empty() ? 0 : searchers_.front().k();
  const std::size_t len = seq.size();
  if (len < k || k == 0) {
    p.n = 0;
    return;
  }
  const std::size_t n = len - k + 1;
  p.start(n);

  const KmerSearcher& s = searchers_.front();
  const std::size_t nt = s.window_bases();
  const bool rolling = staged_ && s.windows() > 0 && nt > 0 && nt <= k;
  if (staged_) p.bins.resize(n);
  if (rolling) p.windows.resize(len - nt + 1);
  const std::size_t span = rolling ? static_cast<std::size_t>(s.windows()) : 0;
  const std::uint64_t wmask = low_mask(static_cast<unsigned>(nt));
  const unsigned wtop = rolling ? static_cast<unsigned>(2 * (nt - 1)) : 0;
  const std::uint64_t scramble = s.window_xor();

  const std::uint64_t mask = low_mask(static_cast<unsigned>(k));
  const unsigned top = static_cast<unsigned>(2 * (k - 1));
  std::uint64_t fwd = 0, rev = 0, wfwd = 0, wrev = 0;
  SlidingMinimum minimum;
  std::size_t run = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(seq.data());
  for (std::size_t i = 0; i < len; ++i) {
    std::uint8_t c = kCodes[bytes[i]];
    if (c == kBad) {
      run = 0;
    } else {
      fwd = ((fwd << 2) | c) & mask;
      rev = (rev >> 2) | (static_cast<std::uint64_t>(3 - c) << top);
      if (rolling) {
        wfwd = ((wfwd << 2) | c) & wmask;
        wrev = (wrev >> 2) | (static_cast<std::uint64_t>(3 - c) << wtop);
      }
      ++run;
    }
    if (rolling && run >= nt) p.windows[i + 1 - nt] = (wfwd < wrev ? wfwd : wrev) ^ scramble;
    if (i + 1 < k) continue;
    const std::size_t pos = i + 1 - k;
    if (run < k) {
      p.ambiguous[pos] = 1;
      minimum.known = false;
      continue;
    }
    const bool f = fwd <= rev;
    p.kmers[pos] = f ? fwd : rev;
    p.rcs[pos] = f ? rev : fwd;
    p.ambiguous[pos] = 0;
    if (!rolling) {
      if (staged_) p.bins[pos] = s.bin(p.kmers[pos], p.rcs[pos]);
      continue;
    }
    p.bins[pos] = minimum.at(p.windows, pos, span);
  }
}

// With one database the lookups go in stages, so that the memory reads of many positions overlap:
// the record range of every bin of the read (independent loads, many in flight), later the
// records of each range, then the searches.
void ReadClassifier::locate_bins(Positions& p) const {
  if (!staged_) return;
  const KmerSearcher& s = searchers_.front();
  p.lo.resize(p.n);
  p.hi.resize(p.n);
  for (std::size_t pos = 0; pos < p.n; ++pos) {
    if (p.ambiguous[pos]) continue;
    if (pos > 0 && !p.ambiguous[pos - 1] && p.bins[pos] == p.bins[pos - 1]) {
      p.lo[pos] = p.lo[pos - 1];
      p.hi[pos] = p.hi[pos - 1];
    } else {
      s.bin_records(p.bins[pos], p.lo[pos], p.hi[pos]);
    }
  }
}

void ReadClassifier::touch_records(const Positions& p) const {
  if (!staged_) return;
  const KmerSearcher& s = searchers_.front();
  std::uint8_t seen = 0;
  for (std::size_t pos = 0; pos < p.n; ++pos)
    if (!p.ambiguous[pos] && (pos == 0 || p.lo[pos] != p.lo[pos - 1])) seen ^= s.touch_records(p.lo[pos], p.hi[pos]);
  volatile std::uint8_t sink = seen;  // the loads are the point, not their value
  (void)sink;
}

// The taxon of every position, the read's hits per taxon, and the run's tallies.
void ReadClassifier::look_up_kmers(Positions& p, TaxonCountMap& taxon_counts) {
  hits_.clear();
  Tally tally(taxon_counts);
  std::int64_t record = -1;
  for (std::size_t pos = 0; pos < p.n; ++pos) {
    if (p.ambiguous[pos]) continue;
    // Consecutive identical k-mers (low-complexity runs) repeat the lookup's answer.
    std::uint32_t t;
    if (!(pos > 0 && !p.ambiguous[pos - 1] && p.kmers[pos - 1] == p.kmers[pos])) {
      if (staged_) {
        const KmerSearcher& s = searchers_.front();
        record = s.find_in_records(p.kmers[pos], p.lo[pos], p.hi[pos]);
        t = record < 0 ? 0 : s.value_at(static_cast<std::uint64_t>(record));
      } else {
        t = lookup(p.kmers[pos], p.rcs[pos], record);
      }
    } else {
      t = p.taxa[pos - 1];
    }
    p.taxa[pos] = t;
    if (t == 0) continue;
    auto h = std::find_if(hits_.begin(), hits_.end(), [t](const auto& e) { return e.first == t; });
    if (h == hits_.end())
      hits_.emplace_back(t, 1);
    else
      ++h->second;
    if (record_tally_ && record >= 0) {
      record_tally_->add(static_cast<std::uint64_t>(record));
    } else {
      tally.add(t, p.kmers[pos]);
    }
  }
}

// The read's taxon (0: unclassified), counted as one more read of it.
TaxId ReadClassifier::call_taxon(TaxonCountMap& taxon_counts) const {
  const TaxId call = hits_.empty() ? 0 : resolve_tree(hits_, parents_);
  if (call != 0) {
    auto it = taxon_counts.find(call);
    if (it == taxon_counts.end()) it = taxon_counts.emplace(call, TaxonHits{}).first;
    ++it.value().read_count;
  }
  return call;
}

// Runs of equal positions: "taxon:count", "A:count" for ambiguous ones, separated by blanks.
void ReadClassifier::write_hit_list(const Positions& p, std::string& out) const {
  const std::size_t n = p.n;
  out.clear();
  for (std::size_t pos = 0; pos < n;) {
    std::size_t end = pos + 1;
    while (end < n && p.ambiguous[end] == p.ambiguous[pos] && p.taxa[end] == p.taxa[pos]) ++end;
    if (!out.empty()) out.push_back(' ');
    if (p.ambiguous[pos])
      out.push_back('A');
    else
      append_number(out, p.taxa[pos]);
    out.push_back(':');
    append_number(out, end - pos);
    pos = end;
  }
}

// The lookups of a cut read, its taxon, its hit list and its record.
ReadOutcome ReadClassifier::finish(const SequenceRead& read, Positions& p, TaxonCountMap& taxon_counts,
                                   bool keep_sequence, bool skip_unclassified, ClassifiedRead& record) {
  auto fill = [&](std::uint64_t length, TaxId call) {
    record.id = read.id;
    if (keep_sequence)
      record.sequence = read.sequence;
    else
      record.sequence.reset();
    record.length = length;
    record.status = call != 0 ? U'C' : U'U';
    record.taxon = call;
  };
  if (p.n == 0) {
    if (skip_unclassified) return {false, false};
    record.hit_list = "0:0";
    fill(0, 0);
    return {false, true};
  }
  look_up_kmers(p, taxon_counts);
  const TaxId call = call_taxon(taxon_counts);
  if (call == 0 && skip_unclassified) return {false, false};
  write_hit_list(p, record.hit_list);
  fill(read.sequence.size(), call);
  return {call != 0, true};
}

ReadOutcome ReadClassifier::classify_into(const SequenceRead& read, TaxonCountMap& taxon_counts, bool keep_sequence,
                                          bool skip_unclassified, ClassifiedRead& record) {
  Positions& p = ring_[0];
  cut_kmers(read.sequence, p);
  locate_bins(p);
  touch_records(p);
  return finish(read, p, taxon_counts, keep_sequence, skip_unclassified, record);
}

void ReadClassifier::classify_span(std::span<const SequenceRead> reads, TaxonCountMap& taxon_counts, bool keep_sequence,
                                   bool skip_unclassified, ClassifiedRead* records, ReadOutcome* outcomes) {
  const std::size_t n = reads.size();
  auto cut = [&](std::size_t i) {
    cut_kmers(reads[i].sequence, ring_[i % 3]);
    locate_bins(ring_[i % 3]);
  };
  for (std::size_t i = 0; i < n && i < 2; ++i) cut(i);
  if (n > 0) touch_records(ring_[0]);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 2 < n) cut(i + 2);
    if (i + 1 < n) touch_records(ring_[(i + 1) % 3]);
    outcomes[i] = finish(reads[i], ring_[i % 3], taxon_counts, keep_sequence, skip_unclassified, records[i]);
  }
}

bool ReadClassifier::classify(const SequenceRead& read, TaxonCountMap& taxon_counts, bool keep_sequence,
                              bool skip_unclassified, std::vector<ClassifiedRead>& records) {
  ClassifiedRead record;
  const ReadOutcome outcome = classify_into(read, taxon_counts, keep_sequence, skip_unclassified, record);
  if (outcome.recorded) records.push_back(std::move(record));
  return outcome.classified;
}

bool classify_sequence(const SequenceRead& read, std::span<const KrakenDb* const> databases, const ParentMap& parents,
                       TaxonCountMap& taxon_counts, bool keep_sequence, bool skip_unclassified,
                       std::vector<ClassifiedRead>& records) {
  ReadClassifier rc(databases, parents);
  return rc.classify(read, taxon_counts, keep_sequence, skip_unclassified, records);
}

}  // namespace brinewell::classifier
