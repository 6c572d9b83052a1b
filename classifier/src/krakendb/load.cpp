// Loading and checking database.kdb and database.idx.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.hpp"
#include "brinewell/classifier/krakendb.hpp"

namespace brinewell::classifier {

namespace {

// Copied with memcpy because `p` need not be aligned for a 64-bit load. The bytes are taken in the
// machine's own order.
std::uint64_t read_u64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

Error invalid(std::string text) { return make_error(ErrorKind::InvalidData, std::move(text)); }

Result<std::uint64_t> file_size(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno, path);
  struct stat st {};
  int rc = fstat(fd, &st);
  // Saved before `close`, which may overwrite errno.
  int err = errno;
  close(fd);
  if (rc != 0) return os_error(err, path);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR, path);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

// Takes the size first, so that a file too small for the signature is refused before its bytes are
// loaded, then compares it with what was loaded: a file that changed size between the two steps is
// an error. A pipe, whose reported size is normally 0, is refused as too small.
Result<KrakenDb> load_kraken_db(const std::string& path) {
  auto size = file_size(path);
  if (!size) return std::move(size).error();
  if (*size < 8) return invalid("File too small to be a valid Kraken DB");
  auto bytes = Bytes::from_file(path);
  if (!bytes) return std::move(bytes).error();
  if ((*bytes)->size() != *size) return make_error(ErrorKind::UnexpectedEof, "Could not read entire file");
  return parse_kraken_db(std::move(*bytes), path);
}

namespace {

// The checks of the first 56 bytes; `size` is the file's whole size.
Result<KrakenDb> parse_kdb_header(const std::uint8_t* p, std::uint64_t size) {
  if (size < 8) return invalid("File too small to be a valid Kraken DB");
  // Checked before the comparison because the message for a wrong signature quotes these 8 bytes
  // as text.
  if (!utf8::is_valid(std::string_view(reinterpret_cast<const char*>(p), 8)))
    return invalid("DB signature not valid UTF-8");
  if (std::memcmp(p, "JFLISTDN", 8) != 0)
    return invalid("DB in improper format. Found " + std::string(reinterpret_cast<const char*>(p), 8));
  // Comes after the signature, so a short file of another format is reported as the wrong format
  // and not as too small. The fields below reach up to byte 56.
  if (size < kKdbSizeHeader) return invalid("File too small to be a valid Kraken DB");
  KrakenDb db;
  db.key_bits = read_u64(p + 8);
  db.val_len = read_u64(p + 16);
  db.key_ct = read_u64(p + 48);
  if (db.val_len != 4) return invalid("Only 4-byte DB values supported in this example");
  // A k-mer lives in one 64-bit word at 2 bits per base.
  if (db.key_bits == 0 || db.key_bits > 64 || db.key_bits % 2 != 0)
    return invalid("Unsupported key_bits " + std::to_string(db.key_bits) + ": must be even, from 2 to 64");
  db.k = static_cast<std::uint8_t>(db.key_bits / 2);
  // Rounded up to whole bytes: 62 key bits give k = 31 and a key of 8 bytes, 42 key bits give k =
  // 21 and a key of 6 bytes.
  db.key_len = db.key_bits / 8 + (db.key_bits % 8 != 0 ? 1 : 0);
  return db;
}

}  // namespace

// Takes over the bytes and keeps them in the result. No index is attached yet; `attach_index` does
// that.
Result<KrakenDb> parse_kraken_db(SharedBytes bytes, std::string_view name) {
  const std::uint64_t size = bytes->size();
  auto header = parse_kdb_header(bytes->data(), size);
  if (!header) return std::move(header).error();
  KrakenDb db = std::move(*header);
  const std::uint64_t area_start = kKdbHeaderBase + 16 * db.key_bits;
  // A file that ends before the record area counts as holding 0 bytes of records; a plain
  // subtraction would wrap to a huge length.
  const std::uint64_t area_len = size > area_start ? size - area_start : 0;
  // A file cut short (or grown) would load and silently lose k-mers: it must hold exactly the
  // records its header announces.
  const std::uint64_t record = db.key_len + db.val_len;
  // The division comes first so that the product cannot overflow for a huge announced count. With
  // records of 12 bytes and an area of 125 bytes, 11 records fail the first test, and 10 records
  // pass it but fail the second, as 120 is not 125. `record` is at least 5, so it is never a zero
  // divisor.
  if (db.key_ct > area_len / record || db.key_ct * record != area_len)
    return invalid(std::string(name) + ": the header announces " + std::to_string(db.key_ct) + " records of " +
                   std::to_string(record) + " bytes, but the file holds " + std::to_string(area_len) +
                   " bytes of records");
  db.size = size;
  db.data = std::move(bytes);
  // Informational "Loaded database with {} keys, k={}, val_len={}, key_len={}": no sink is installed.
  return db;
}

// Works out from the header alone how long the whole file must be, by the same sum that
// `parse_kraken_db` checks. Gives nullopt for a short or invalid header, or a size beyond 64 bits.
std::optional<std::uint64_t> kraken_db_file_size(std::span<const std::uint8_t> header) {
  if (header.size() < kKdbSizeHeader) return std::nullopt;
  auto db = parse_kdb_header(header.data(), header.size());
  if (!db) return std::nullopt;
  const std::uint64_t record = db->key_len + db->val_len;
  const std::uint64_t area_start = kKdbHeaderBase + 16 * db->key_bits;
  // Tests the room left above `area_start`, so neither the product nor the sum below can wrap.
  if (db->key_ct > (~std::uint64_t{0} - area_start) / record) return std::nullopt;
  return area_start + db->key_ct * record;
}

// Checks the tag and the 8-byte layout only. Whether the number of offsets fits `nt` is left to
// `check_index_size`, and whether `nt` fits the database to `attach_index`.
Result<KrakenDbIndex> load_db_index(SharedBytes bytes) {
  const std::uint64_t size = bytes->size();
  const std::uint8_t* p = bytes->data();
  if (size < 7) return invalid("Index file too short");
  KrakenDbIndex idx;
  if (std::memcmp(p, "KRAKIDX", 7) == 0) {
    // The type decides in KmerSearcher whether window values are XORed before the smallest is
    // chosen, so a wrong type would lead to wrong bins.
    idx.index_type = 1;
  } else if (std::memcmp(p, "KRAKIX2", 7) == 0) {
    idx.index_type = 2;
  } else {
    return invalid("Illegal Kraken DB index format");
  }
  if (size == 7) return invalid("Index truncated; cannot read nt");
  if (size % 8 != 0) return invalid("Index array must be a multiple of 8 bytes");
  idx.nt = p[7];
  // The tag and the `nt` byte fill the first 8 bytes; the rest is offsets. A file of exactly 8
  // bytes passes with no offsets.
  idx.offset_count = (size - 8) / 8;
  idx.bytes = std::move(bytes);
  return idx;
}

namespace {

// One offset per bin of nt bases and one for the end of the last bin.
std::optional<std::uint64_t> index_size_for(std::uint8_t nt) {
  // nt = 30 still fits, at 2^63 + 16 bytes; nt = 31 would need more than 2^65.
  if (2u * nt >= 61u) return std::nullopt;  // the byte count would not stay within 64 bits
  // For nt = 2 there are 16 bins and so 17 offsets, which with the 8 leading bytes makes 144.
  return 8 + 8 * ((std::uint64_t{1} << (2 * nt)) + 1);
}

}  // namespace

Status check_index_size(const KrakenDbIndex& index, std::string_view name) {
  const std::uint64_t held = index.bytes->size();
  const auto expected = index_size_for(index.nt);
  if (expected && held == *expected) return Ok{};
  return invalid(std::string(name) + ": an index of " + std::to_string(index.nt) + "-base minimizers takes " +
                 (expected ? std::to_string(*expected) : std::string("more than 2^64")) +
                 " bytes, but the file holds " + std::to_string(held));
}

std::optional<std::uint64_t> index_file_size(std::span<const std::uint8_t> header) {
  if (header.size() < kIndexSizeHeader) return std::nullopt;
  if (std::memcmp(header.data(), "KRAKIDX", 7) != 0 && std::memcmp(header.data(), "KRAKIX2", 7) != 0)
    return std::nullopt;
  return index_size_for(header[7]);
}

// nt = k + 1 is let through: it leaves a k-mer with no windows, a case `KmerSearcher::bin`
// handles. On failure `db` keeps the index it had.
Status attach_index(KrakenDb& db, std::shared_ptr<const KrakenDbIndex> index) {
  if (index->nt > db.k + 1u)
    return invalid("Index minimizer length " + std::to_string(index->nt) + " exceeds k + 1 (k=" + std::to_string(db.k) +
                   ")");
  db.index = std::move(index);
  return Ok{};
}

}  // namespace brinewell::classifier
