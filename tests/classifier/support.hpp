#pragma once
// Helpers for the engine's tests: scratch folders, fixture files, small databases.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brinewell/classifier/krakendb.hpp"
#include "brinewell/classifier/types.hpp"

namespace brinewell::classifier::test {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_text(const std::filesystem::path& path, std::string_view content);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& content);
std::vector<std::uint8_t> gzip(std::string_view content);

// The folder of real files that nobody here wrote (BRINEWELL_REALDATA, or shared/realdata in a
// folder above the source tree).
std::filesystem::path realdata();

// Encodes bases (A, C, G, T) as the engine does.
std::uint64_t encode(std::string_view bases);
std::string reverse_complement_text(std::string_view bases);

// A database built in memory from (k-mer text, taxon) pairs, with the given index.
KrakenDb make_db(unsigned k, unsigned nt, unsigned index_type,
                 const std::vector<std::pair<std::string, std::uint32_t>>& kmers);

}  // namespace brinewell::classifier::test
