#pragma once
// The reference database: database.kdb (sorted k-mer records) and database.idx (minimizer bins),
// the k-mer encoding, and the lookup of a canonical k-mer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brinewell/classifier/result.hpp"

namespace brinewell::classifier {

// An immutable block of bytes: a read-only file mapping or an owned buffer.
class Bytes {
 public:
  static std::shared_ptr<const Bytes> from_vector(std::vector<std::uint8_t> bytes);
  // Reads the file whole into memory of its own, so that a file cut or replaced afterwards
  // changes nothing; one cut while it is read fails with a text naming it. Other errors are the
  // OS's, after the path.
  static Result<std::shared_ptr<const Bytes>> from_file(const std::string& path);
  ~Bytes();
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> view() const { return {data_, size_}; }

 private:
  Bytes() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::uint8_t> owned_;
  std::unique_ptr<std::uint8_t[]> read_;  // a file's bytes, not cleared before they are read
};
using SharedBytes = std::shared_ptr<const Bytes>;

// The parsed database.idx. Offsets are read in place from the file's bytes.
struct KrakenDbIndex {
  std::uint8_t index_type = 1;  // 1: "KRAKIDX", 2: "KRAKIX2"
  std::uint8_t nt = 0;          // minimizer length in bases
  SharedBytes bytes;            // whole file
  std::uint64_t offset_count = 0;

  std::uint64_t offset(std::uint64_t i) const {
    std::uint64_t v;
    std::memcpy(&v, bytes->data() + 8 + i * 8, 8);  // the file is little-endian, as is the host
    return v;
  }
};

// The loaded database.kdb.
struct KrakenDb {
  SharedBytes data;  // whole file
  std::uint64_t key_ct = 0;
  std::uint64_t val_len = 4;
  std::uint64_t key_len = 0;
  std::uint64_t key_bits = 0;
  std::uint64_t size = 0;
  std::shared_ptr<const KrakenDbIndex> index;
  std::uint8_t k = 0;
};

inline constexpr std::uint64_t kKdbHeaderBase = 80;  // record area starts at 80 + 16 * key_bits
inline constexpr std::uint64_t kIndexType2Xor = 0x237e28c4271b5a2dULL;

// Refuses a file whose record area is not the key_ct records its header announces.
Result<KrakenDb> load_kraken_db(const std::string& path);
// The checks of load_kraken_db on bytes already in memory; `name` is the file named in messages.
Result<KrakenDb> parse_kraken_db(SharedBytes bytes, std::string_view name = "database.kdb");
Result<KrakenDbIndex> load_db_index(SharedBytes bytes);
// Refuses an index that is not one offset per bin of its nt bases plus the end offset
// (8 + 8 * (4^nt + 1) bytes); `name` is the file named in the message.
Status check_index_size(const KrakenDbIndex& index, std::string_view name);
// The sizes that the checks above demand, from a file's first bytes alone, so that a file can be
// refused while it is still being written: the header of database.kdb takes kKdbSizeHeader bytes,
// that of database.idx kIndexSizeHeader. None when the header is refused (the load then says why)
// or the size would not fit in 64 bits.
inline constexpr std::size_t kKdbSizeHeader = 56;
inline constexpr std::size_t kIndexSizeHeader = 8;
std::optional<std::uint64_t> kraken_db_file_size(std::span<const std::uint8_t> header);
std::optional<std::uint64_t> index_file_size(std::span<const std::uint8_t> header);
// Attaches the index after checking that it suits the database (nt at most k + 1).
Status attach_index(KrakenDb& db, std::shared_ptr<const KrakenDbIndex> index);

std::uint64_t bin_key(const KrakenDb& db, std::uint64_t kmer);
std::optional<std::uint32_t> kmer_query(const KrakenDb& db, std::uint64_t kmer);

// 2-bit encoding helpers (A=0, C=1, G=2, T=3, first base most significant).
inline std::uint64_t low_mask(unsigned bases) { return bases >= 32 ? ~0ULL : ((1ULL << (2 * bases)) - 1); }
inline std::uint64_t reverse_complement(std::uint64_t kmer, unsigned n) {
  // reverse the 2-bit groups across the word, complement, then drop the unused high groups
  std::uint64_t x = kmer;
  x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
  x = __builtin_bswap64(x);
  x = ~x;
  return n >= 32 ? x : (n == 0 ? 0 : x >> (64 - 2 * n));
}
inline std::uint64_t canonical_kmer(std::uint64_t kmer, unsigned n) {
  std::uint64_t rc = reverse_complement(kmer, n);
  return rc < kmer ? rc : kmer;
}

// The lookup with every constant precomputed; what the classifier uses per k-mer. No allocation.
class KmerSearcher {
 public:
  explicit KmerSearcher(const KrakenDb& db);
  // kmer is canonical; rc is its reverse complement over k bases.
  std::uint64_t bin(std::uint64_t kmer, std::uint64_t rc) const;
  std::optional<std::uint32_t> query(std::uint64_t kmer, std::uint64_t rc) const;
  // The number of the record holding the k-mer, or -1.
  std::int64_t find(std::uint64_t kmer, std::uint64_t rc) const { return find_in_bin(kmer, bin(kmer, rc)); }
  std::int64_t find_in_bin(std::uint64_t kmer, std::uint64_t bin) const;
  // The records [lo, hi) of a bin; false (and an empty range) for a bin past the index or one whose
  // offsets are empty, inverted or past the records.
  bool bin_records(std::uint64_t b, std::uint64_t& lo, std::uint64_t& hi) const {
    lo = hi = 0;
    if (offset_count_ == 0 || b >= offset_count_ - 1) return false;
    std::uint64_t l, h;
    std::memcpy(&l, offsets_ + b * 8, 8);
    std::memcpy(&h, offsets_ + b * 8 + 8, 8);
    if (h > record_count_ || l >= h) return false;
    lo = l;
    hi = h;
    return true;
  }
  // The number of the record in [lo, hi) that holds the k-mer, or -1.
  std::int64_t find_in_records(std::uint64_t kmer, std::uint64_t lo, std::uint64_t hi) const;
  // Loads the records [lo, hi) into the cache ahead of their search: every cache line of a small
  // range; of a larger one, the lines where a search's first three steps land. These are plain
  // loads whose values are dropped, not prefetch hints: where a hint is dropped (as some virtual
  // machines do on a miss in the address translation cache) a load still goes through, and the
  // loads of many ranges are in flight at once. The result only keeps the loads from being
  // optimised away.
  std::uint8_t touch_records(std::uint64_t lo, std::uint64_t hi) const {
    if (lo >= hi) return 0;
    const std::uint8_t* first = area_ + lo * rec_;
    const std::uint8_t* last = area_ + hi * rec_ - 1;
    constexpr std::uintptr_t kLine = 64;
    const auto first_line = reinterpret_cast<std::uintptr_t>(first) / kLine;
    const auto last_line = reinterpret_cast<std::uintptr_t>(last) / kLine;
    std::uint8_t seen = *last;
    if (last_line - first_line < 8) {
      for (const std::uint8_t* p = first; p < last; p += kLine) seen ^= *p;
    } else {
      for (std::uint64_t j = 1; j < 8; ++j) seen ^= area_[(lo + (hi - lo) * j / 8) * rec_];
    }
    return seen;
  }
  std::uint32_t value_at(std::uint64_t record) const {
    std::uint32_t v;
    std::memcpy(&v, area_ + record * rec_ + key_len_, 4);
    return v;
  }
  std::uint64_t key_at(std::uint64_t record) const {
    std::uint64_t key = 0;
    std::memcpy(&key, area_ + record * rec_, key_len_ < 8 ? key_len_ : 8);
    return key & key_mask_;
  }
  std::uint64_t record_count() const { return record_count_; }
  unsigned k() const { return k_; }
  // The minimizer windows: their length in bases, their number in a k-mer (0 when a k-mer holds
  // none) and the mask that scrambles their order.
  unsigned window_bases() const { return nt_; }
  int windows() const { return windows_; }
  std::uint64_t window_xor() const { return xor_mask_; }

 private:
  const std::uint8_t* area_ = nullptr;
  std::uint64_t area_len_ = 0;
  std::uint64_t rec_ = 0;
  std::uint64_t record_count_ = 0;
  std::uint64_t key_len_ = 0;
  std::uint64_t key_mask_ = 0;
  const std::uint8_t* offsets_ = nullptr;
  std::uint64_t offset_count_ = 0;
  std::uint64_t window_mask_ = 0;
  std::uint64_t xor_mask_ = 0;
  unsigned k_ = 0;
  unsigned nt_ = 0;
  int windows_ = 0;  // k - nt + 1; 0 when the k-mer holds no window
};

}  // namespace brinewell::classifier
