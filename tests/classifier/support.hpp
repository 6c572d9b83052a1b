#pragma once
// Helpers for the engine's tests: scratch folders, fixture files, small databases.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "brinewell/classifier/krakendb.hpp"
#include "brinewell/classifier/types.hpp"
#include "tests/support/temp_folder.hpp"

namespace brinewell::classifier::test {

using TempDir = brinewell::testing::TempFolder;

void write_text(const std::filesystem::path& path, std::string_view content);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& content);
std::vector<std::uint8_t> gzip(std::string_view content);

// The folder of real files made outside the project (BRINEWELL_REALDATA, or shared/realdata in
// a folder above the source tree).
std::filesystem::path realdata();

// Encodes bases (A, C, G, T) as the engine does.
std::uint64_t encode(std::string_view bases);
std::string reverse_complement_text(std::string_view bases);

// A database built in memory from (k-mer text, taxon) pairs, with the given index.
KrakenDb make_db(unsigned k, unsigned nt, unsigned index_type,
                 const std::vector<std::pair<std::string, std::uint32_t>>& kmers);

// A skewed sample, as real samples often are: a database (builddb, k = 31, minimizer length 11)
// of one bacterium-sized genome (taxon 362663, 600 kbp) that holds almost every k-mer and five
// virus-sized ones (10 kbp; two of them share a stretch, which goes to their ancestor), and reads
// drawn from them in proportion to their length (150 bases, 1 % substitutions, 10 % random reads,
// and the same read many times over, so that single records get hundreds of hits). Writes
// dir/db/{database.kdb,database.idx,database.kdb.counts,taxDB} and dir/reads.fastq; seeded.
struct SkewedSample {
  std::filesystem::path db;     // the database's folder
  std::filesystem::path reads;  // the FASTQ file
  std::size_t read_count = 0;
};
SkewedSample write_skewed_sample(const std::filesystem::path& dir, std::size_t reads = 40000);

// Each taxon's k-mer hits in hit lists ("taxon:count ...", "A:count" for ambiguous runs).
std::map<std::uint32_t, std::uint64_t> hits_per_taxon(const std::vector<std::string>& hit_lists);

}  // namespace brinewell::classifier::test
