// Minimizer bins and the binary search of one bin.
#include <cstring>

#include "brinewell/classifier/krakendb.hpp"

namespace brinewell::classifier {

// Keeps raw pointers into the database's and the index's bytes, so both buffers must outlive the
// searcher.
KmerSearcher::KmerSearcher(const KrakenDb& db) : k_(db.k) {
  if (db.data) {
    const std::uint64_t area_start = kKdbHeaderBase + 16 * db.key_bits;
    area_ = db.data->data() + (db.size > area_start ? area_start : db.size);
    area_len_ = db.size > area_start ? db.size - area_start : 0;
  }
  key_len_ = db.key_len;
  rec_ = db.key_len + db.val_len;
  record_count_ = rec_ ? area_len_ / rec_ : 0;
  // Shifting a 64-bit word by 64 is undefined, so full-width keys get their mask directly.
  key_mask_ = db.key_bits >= 64 ? ~0ULL : ((1ULL << db.key_bits) - 1);
  if (db.index) {
    offsets_ = db.index->bytes->data() + 8;
    offset_count_ = db.index->offset_count;
    nt_ = db.index->nt;
    window_mask_ = low_mask(nt_);
    // Cut to the window's bits, so that the XOR cannot push a bin number out of the window's
    // range.
    xor_mask_ = (db.index->index_type == 2 ? kIndexType2Xor : 0) & window_mask_;
    // Computed signed because `nt_` may exceed `k_`. For k = 31 and nt = 15 there are 17 windows.
    windows_ = static_cast<int>(k_) - static_cast<int>(nt_) + 1;
    if (windows_ < 0) windows_ = 0;
  }
}

// The bin is the smallest window value over both strands. The smaller strand is picked before the
// XOR and the minimum over windows is taken after it; swapping the two would choose other bins for
// type 2 indexes. Without windows the result stays all ones.
std::uint64_t KmerSearcher::bin(std::uint64_t kmer, std::uint64_t rc) const {
  // Window j holds the k-mer's bases [k-nt-j, k-j); its reverse complement sits in rc at bases
  // [j, j+nt), so both come out of one shift each.
  std::uint64_t result = ~0ULL;
  const int last = windows_ - 1;
  for (int j = 0; j < windows_; ++j) {
    std::uint64_t w = (kmer >> (2 * j)) & window_mask_;
    // For k = 4 and nt = 2, `last` is 2: window 0 is the low 4 bits of `kmer`, and its reverse
    // complement is `rc` shifted right by 4.
    std::uint64_t r = (rc >> (2 * (last - j))) & window_mask_;
    std::uint64_t v = (w < r ? w : r) ^ xor_mask_;
    result = v < result ? v : result;
  }
  return result;
}

std::optional<std::uint32_t> KmerSearcher::query(std::uint64_t kmer, std::uint64_t rc) const {
  std::int64_t r = find(kmer, rc);
  if (r < 0) return std::nullopt;
  return value_at(static_cast<std::uint64_t>(r));
}

std::int64_t KmerSearcher::find_in_bin(std::uint64_t kmer, std::uint64_t b) const {
  std::uint64_t lo, hi;
  if (!bin_records(b, lo, hi)) return -1;  // also the all-ones bin of a k-mer without windows
  return find_in_records(kmer, lo, hi);
}

// Searches records [lo_u, hi_u), which must be sorted by ascending masked key. Returns the
// record's position in the whole area, not in the bin, or -1.
std::int64_t KmerSearcher::find_in_records(std::uint64_t kmer, std::uint64_t lo_u, std::uint64_t hi_u) const {
  constexpr std::int64_t absent = -1;
  if (lo_u >= hi_u) return absent;
  auto lo = static_cast<std::int64_t>(lo_u);
  // The end becomes inclusive, and the bounds are signed so that `mid - 1` can fall to -1 when the
  // key sorts before record 0.
  auto hi = static_cast<std::int64_t>(hi_u) - 1;
  const std::uint8_t* area = area_;
  while (lo <= hi) {
    std::int64_t mid = lo + (hi - lo) / 2;
    const std::uint8_t* r = area + static_cast<std::uint64_t>(mid) * rec_;
    std::uint64_t key;
    if (key_len_ == 8) {
      std::memcpy(&key, r, 8);
    } else if (key_len_ == 1) {
      key = r[0];
    } else if (key_len_ == 2) {
      std::uint16_t k16;
      std::memcpy(&k16, r, 2);
      key = k16;
    } else {
      key = 0;
      std::memcpy(&key, r, key_len_);  // little-endian bytes into the low end of the word
    }
    // Drops the bits of the last key byte that lie above `key_bits`: a 62-bit key fills 8 bytes,
    // and its top 2 bits must not take part in the comparison.
    key &= key_mask_;
    if (key < kmer) {
      lo = mid + 1;
    } else if (key > kmer) {
      hi = mid - 1;
    } else {
      return mid;
    }
  }
  return absent;
}

std::uint64_t bin_key(const KrakenDb& db, std::uint64_t kmer) {
  KmerSearcher s(db);
  return s.bin(kmer, reverse_complement(kmer, db.k));
}

// An index is required, since it gives the bounds of the bin to search.
std::optional<std::uint32_t> kmer_query(const KrakenDb& db, std::uint64_t kmer) {
  if (!db.index) return std::nullopt;
  KmerSearcher s(db);
  return s.query(kmer, reverse_complement(kmer, db.k));
}

}  // namespace brinewell::classifier
