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

bool ReadClassifier::classify(const SequenceRead& read, TaxonCountMap& taxon_counts, bool keep_sequence,
                              bool skip_unclassified, std::vector<ClassifiedRead>& records) {
  const std::string& seq = read.sequence;
  const std::size_t k = searchers_.empty() ? 0 : searchers_.front().k();
  const std::size_t len = seq.size();
  auto make_record = [&](std::string hit_list, std::uint64_t length, TaxId call) {
    ClassifiedRead r;
    r.id = read.id;
    r.hit_list = std::move(hit_list);
    if (keep_sequence) r.sequence = seq;
    r.length = length;
    r.status = call != 0 ? U'C' : U'U';
    r.taxon = call;
    records.push_back(std::move(r));
  };
  if (len < k || k == 0) {
    if (!skip_unclassified) make_record("0:0", 0, 0);
    return false;
  }
  const std::size_t n = len - k + 1;
  taxa_.resize(n);
  ambiguous_.resize(n);
  kmers_.resize(n);
  rcs_.resize(n);

  // Rolling 2-bit encoding of the k-mer and of its reverse complement.
  const std::uint64_t mask = low_mask(static_cast<unsigned>(k));
  const unsigned top = static_cast<unsigned>(2 * (k - 1));
  std::uint64_t fwd = 0, rev = 0;
  std::size_t run = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(seq.data());
  for (std::size_t i = 0; i < len; ++i) {
    std::uint8_t c = kCodes[bytes[i]];
    if (c == kBad) {
      run = 0;
    } else {
      fwd = ((fwd << 2) | c) & mask;
      rev = (rev >> 2) | (static_cast<std::uint64_t>(3 - c) << top);
      ++run;
    }
    if (i + 1 >= k) {
      std::size_t pos = i + 1 - k;
      if (run >= k) {
        bool f = fwd <= rev;
        kmers_[pos] = f ? fwd : rev;
        rcs_[pos] = f ? rev : fwd;
        ambiguous_[pos] = 0;
      } else {
        ambiguous_[pos] = 1;
      }
      taxa_[pos] = 0;
    }
  }

  // With one database the lookups go in stages over the whole read, so that the memory reads of
  // many positions overlap: all bins (loading their offsets), then their middle records, then the searches.
  const bool staged = searchers_.size() == 1;
  if (staged) {
    const KmerSearcher& s = searchers_.front();
    bins_.resize(n);
    for (std::size_t pos = 0; pos < n; ++pos) {
      if (ambiguous_[pos]) continue;
      bins_[pos] = s.bin(kmers_[pos], rcs_[pos]);
      s.prefetch_bin(bins_[pos]);
    }
    for (std::size_t pos = 0; pos < n; ++pos)
      if (!ambiguous_[pos] && (pos == 0 || bins_[pos] != bins_[pos - 1])) s.prefetch_records(bins_[pos]);
  }

  // Lookups, then the tallies.
  hits_.clear();
  Tally tally(taxon_counts);
  std::int64_t record = -1;
  for (std::size_t pos = 0; pos < n; ++pos) {
    if (ambiguous_[pos]) continue;
    // Consecutive identical k-mers (low-complexity runs) repeat the lookup's answer.
    std::uint32_t t;
    if (!(pos > 0 && !ambiguous_[pos - 1] && kmers_[pos - 1] == kmers_[pos])) {
      if (staged) {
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

  const TaxId call = hits_.empty() ? 0 : resolve_tree(hits_, parents_);
  if (call != 0) {
    auto it = taxon_counts.find(call);
    if (it == taxon_counts.end()) it = taxon_counts.emplace(call, TaxonHits{}).first;
    ++it.value().read_count;
  }
  if (call == 0 && skip_unclassified) return false;

  std::string hit_list;
  hit_list.reserve(16);
  for (std::size_t pos = 0; pos < n;) {
    std::size_t end = pos + 1;
    while (end < n && ambiguous_[end] == ambiguous_[pos] && taxa_[end] == taxa_[pos]) ++end;
    if (!hit_list.empty()) hit_list.push_back(' ');
    if (ambiguous_[pos]) hit_list.push_back('A'); else append_number(hit_list, taxa_[pos]);
    hit_list.push_back(':');
    append_number(hit_list, end - pos);
    pos = end;
  }
  make_record(std::move(hit_list), len, call);
  return call != 0;
}

bool classify_sequence(const SequenceRead& read, std::span<const KrakenDb* const> databases, const ParentMap& parents,
                       TaxonCountMap& taxon_counts, bool keep_sequence, bool skip_unclassified,
                       std::vector<ClassifiedRead>& records) {
  ReadClassifier rc(databases, parents);
  return rc.classify(read, taxon_counts, keep_sequence, skip_unclassified, records);
}

}  // namespace brinewell::classifier
