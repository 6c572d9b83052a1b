#pragma once
// Builds a reference database (database.kdb, database.idx, database.kdb.counts, taxDB) from
// sequences with known taxa, in the formats the engine reads.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brinewell/classifier/result.hpp"
#include "brinewell/classifier/types.hpp"

namespace brinewell::builddb {

using classifier::ParentMap;
using classifier::Status;
using classifier::TaxId;

struct BuildOptions {
  unsigned k = 31;          // k-mer length, 1 to 32
  unsigned nt = 13;         // minimizer length, 1 to min(k, 15)
  unsigned index_type = 2;  // 1: "KRAKIDX", 2: "KRAKIX2"
};

// Checks the options; the error text says which one is out of range.
Status check_options(const BuildOptions& options);

class DatabaseBuilder {
 public:
  DatabaseBuilder(BuildOptions options, ParentMap parents);

  // Adds every unambiguous k-mer of the sequence (canonical form) for the taxon.
  void add_sequence(std::string_view sequence, TaxId taxon);
  std::size_t kmer_occurrences() const { return pairs_.size(); }

  // Sorts, merges k-mers of several taxa into their lowest common ancestor and writes the four
  // files into dir (created when missing); taxdb_text is written as taxDB unchanged.
  Status write(const std::filesystem::path& dir, std::string_view taxdb_text);
  std::uint64_t distinct_kmers() const { return distinct_; }

 private:
  BuildOptions options_;
  ParentMap parents_;
  std::vector<std::pair<std::uint64_t, TaxId>> pairs_;
  std::uint64_t distinct_ = 0;
};

// Writes files exactly as given (for tests that need hand-made databases).
Status write_file(const std::filesystem::path& path, const void* data, std::size_t size);

// The raw bytes of a database.kdb with the given records (key, value), written in the given order.
std::vector<std::uint8_t> encode_kdb(std::uint64_t key_bits,
                                     const std::vector<std::pair<std::uint64_t, std::uint32_t>>& records,
                                     std::uint64_t val_len = 4);
// The raw bytes of a database.idx.
std::vector<std::uint8_t> encode_idx(unsigned index_type, unsigned nt, const std::vector<std::uint64_t>& offsets);

}  // namespace brinewell::builddb
