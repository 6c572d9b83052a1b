// database.idx from arbitrary bytes, attached to a small fixed database and queried.
#include <cstring>

#include "brinewell/classifier/krakendb.hpp"

using namespace brinewell::classifier;

namespace {

// Loads an index from the input bytes, attaches it to a fixed database of three records and looks
// up k-mers across the key range, stopping early if either step refuses the index.
KrakenDb small_db() {
  // k = 5 (key_bits 10, 2-byte keys), three records
  std::vector<std::uint8_t> kdb(80 + 16 * 10, 0);
  std::memcpy(kdb.data(), "JFLISTDN", 8);
  kdb[8] = 10;
  kdb[16] = 4;
  kdb[48] = 3;  // key_ct
  // A record is the 2-byte key, low byte first (700 is stored as BC 02), then four bytes holding
  // 7.
  for (std::uint16_t key : {3, 40, 700}) {
    std::uint8_t rec[6] = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8), 7, 0, 0, 0};
    kdb.insert(kdb.end(), rec, rec + 6);
  }
  return parse_kraken_db(Bytes::from_vector(std::move(kdb))).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto index = load_db_index(Bytes::from_vector({data, data + size}));
  if (!index) return 0;
  (void)check_index_size(*index, "database.idx");
  KrakenDb db = small_db();
  if (!attach_index(db, std::make_shared<const KrakenDbIndex>(std::move(*index)))) return 0;
  // k = 5 allows 4^5 = 1024 k-mers; a step of 7 samples them.
  for (std::uint64_t kmer = 0; kmer < 1024; kmer += 7) (void)kmer_query(db, canonical_kmer(kmer, 5));
  return 0;
}
