// Classification of one read: k-mer lookups, hit counts, the resolved taxon and the hit list.
#include <algorithm>
#include <array>
#include <charconv>

#include "brinewell/classifier/classify.hpp"
#include "brinewell/classifier/taxdb.hpp"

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

// Rolling 2-bit encoding of each k-mer and of its reverse complement; with one database also each
// k-mer's bin. A bin is the smallest scrambled canonical window in the k-mer, so it is kept as a
// sliding minimum over the windows (rescanned only when the smallest one slides out) instead of
// being computed from scratch for every k-mer. Returns the number of positions.
std::size_t ReadClassifier::cut_kmers(std::string_view seq) {
  const std::size_t k = searchers_.front().k();
  const std::size_t len = seq.size();
  const std::size_t n = len - k + 1;
  taxa_.assign(n, 0);
  ambiguous_.resize(n);
  kmers_.resize(n);
  rcs_.resize(n);

  const KmerSearcher& s = searchers_.front();
  const std::size_t nt = s.window_bases();
  const bool rolling = staged_ && s.windows() > 0 && nt > 0 && nt <= k;
  if (staged_) bins_.resize(n);
  if (rolling) windows_.resize(len - nt + 1);
  const std::size_t span = rolling ? static_cast<std::size_t>(s.windows()) : 0;
  const std::uint64_t wmask = low_mask(static_cast<unsigned>(nt));
  const unsigned wtop = rolling ? static_cast<unsigned>(2 * (nt - 1)) : 0;
  const std::uint64_t scramble = s.window_xor();

  const std::uint64_t mask = low_mask(static_cast<unsigned>(k));
  const unsigned top = static_cast<unsigned>(2 * (k - 1));
  std::uint64_t fwd = 0, rev = 0, wfwd = 0, wrev = 0;
  std::uint64_t least = 0;     // the smallest window of the last k-mer
  std::size_t least_at = 0;    // where it starts
  bool have_least = false;     // false after an ambiguous position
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
    if (rolling && run >= nt) windows_[i + 1 - nt] = (wfwd < wrev ? wfwd : wrev) ^ scramble;
    if (i + 1 < k) continue;
    const std::size_t pos = i + 1 - k;
    if (run < k) {
      ambiguous_[pos] = 1;
      have_least = false;
      continue;
    }
    const bool f = fwd <= rev;
    kmers_[pos] = f ? fwd : rev;
    rcs_[pos] = f ? rev : fwd;
    ambiguous_[pos] = 0;
    if (!rolling) {
      if (staged_) bins_[pos] = s.bin(kmers_[pos], rcs_[pos]);
      continue;
    }
    const std::size_t newest = pos + span - 1;
    if (have_least && least_at >= pos) {
      if (windows_[newest] <= least) least = windows_[newest], least_at = newest;
    } else {
      least = ~0ULL;
      for (std::size_t w = pos; w <= newest; ++w)
        if (windows_[w] <= least) least = windows_[w], least_at = w;
      have_least = true;
    }
    bins_[pos] = least;
  }
  return n;
}

// With one database the lookups go in stages over the whole read, so that the memory reads of
// many positions overlap: all bins' offsets first, then the records of each bin.
void ReadClassifier::prefetch_lookups(std::size_t n) const {
  if (!staged_) return;
  const KmerSearcher& s = searchers_.front();
  for (std::size_t pos = 0; pos < n; ++pos)
    if (!ambiguous_[pos] && (pos == 0 || bins_[pos] != bins_[pos - 1])) s.prefetch_bin(bins_[pos]);
  for (std::size_t pos = 0; pos < n; ++pos)
    if (!ambiguous_[pos] && (pos == 0 || bins_[pos] != bins_[pos - 1])) s.prefetch_records(bins_[pos]);
}

// The taxon of every position, the read's hits per taxon, and the run's tallies.
void ReadClassifier::look_up_kmers(std::size_t n, TaxonCountMap& taxon_counts) {
  hits_.clear();
  Tally tally(taxon_counts);
  std::int64_t record = -1;
  for (std::size_t pos = 0; pos < n; ++pos) {
    if (ambiguous_[pos]) continue;
    // Consecutive identical k-mers (low-complexity runs) repeat the lookup's answer.
    std::uint32_t t;
    if (!(pos > 0 && !ambiguous_[pos - 1] && kmers_[pos - 1] == kmers_[pos])) {
      if (staged_) {
        const KmerSearcher& s = searchers_.front();
        record = s.find_in_bin(kmers_[pos], bins_[pos]);
        t = record < 0 ? 0 : s.value_at(static_cast<std::uint64_t>(record));
      } else {
        t = lookup(kmers_[pos], rcs_[pos], record);
      }
    } else {
      t = taxa_[pos - 1];
    }
    taxa_[pos] = t;
    if (t == 0) continue;
    auto h = std::find_if(hits_.begin(), hits_.end(), [t](const auto& e) { return e.first == t; });
    if (h == hits_.end()) hits_.emplace_back(t, 1); else ++h->second;
    if (record_tally_ && record >= 0) {
      record_tally_->add(static_cast<std::uint64_t>(record));
    } else {
      tally.add(t, kmers_[pos]);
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
void ReadClassifier::write_hit_list(std::size_t n, std::string& out) const {
  out.clear();
  for (std::size_t pos = 0; pos < n;) {
    std::size_t end = pos + 1;
    while (end < n && ambiguous_[end] == ambiguous_[pos] && taxa_[end] == taxa_[pos]) ++end;
    if (!out.empty()) out.push_back(' ');
    if (ambiguous_[pos]) out.push_back('A'); else append_number(out, taxa_[pos]);
    out.push_back(':');
    append_number(out, end - pos);
    pos = end;
  }
}

ReadOutcome ReadClassifier::classify_into(const SequenceRead& read, TaxonCountMap& taxon_counts, bool keep_sequence,
                                          bool skip_unclassified, ClassifiedRead& record) {
  const std::string& seq = read.sequence;
  const std::size_t k = searchers_.empty() ? 0 : searchers_.front().k();
  auto fill = [&](std::uint64_t length, TaxId call) {
    record.id = read.id;
    if (keep_sequence) record.sequence = seq; else record.sequence.reset();
    record.length = length;
    record.status = call != 0 ? U'C' : U'U';
    record.taxon = call;
  };
  if (seq.size() < k || k == 0) {
    if (skip_unclassified) return {false, false};
    record.hit_list = "0:0";
    fill(0, 0);
    return {false, true};
  }
  const std::size_t n = cut_kmers(seq);
  prefetch_lookups(n);
  look_up_kmers(n, taxon_counts);
  const TaxId call = call_taxon(taxon_counts);
  if (call == 0 && skip_unclassified) return {false, false};
  write_hit_list(n, record.hit_list);
  fill(seq.size(), call);
  return {call != 0, true};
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
