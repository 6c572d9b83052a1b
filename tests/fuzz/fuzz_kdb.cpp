// database.kdb from arbitrary bytes, then lookups of k-mers taken from the same bytes.
#include <cstring>

#include "brinewell/classifier/krakendb.hpp"

using namespace brinewell::classifier;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto db = parse_kraken_db(Bytes::from_vector({data, data + size}));
  if (!db) return 0;
  // An index with every record in one bin per minimizer value, from 1-base windows.
  std::vector<std::uint8_t> idx = {'K', 'R', 'A', 'K', 'I', 'X', '2', 1};
  std::uint64_t records = (db->size - std::min<std::uint64_t>(db->size, 80 + 16 * db->key_bits)) / (db->key_len + 4);
  for (std::uint64_t o : {std::uint64_t{0}, records / 4, records / 2, records, records + 1}) {
    std::uint8_t b[8];
    std::memcpy(b, &o, 8);
    idx.insert(idx.end(), b, b + 8);
  }
  auto index = load_db_index(Bytes::from_vector(std::move(idx)));
  if (!index || !attach_index(*db, std::make_shared<const KrakenDbIndex>(std::move(*index)))) return 0;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t kmer;
    std::memcpy(&kmer, data + i, 8);
    kmer &= low_mask(db->k);
    (void)kmer_query(*db, canonical_kmer(kmer, db->k));
  }
  return 0;
}
