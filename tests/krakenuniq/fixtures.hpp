#pragma once
// A tiny reference database in the k-mer database formats the engine reads, and the shared
// temporary folders, files and gzip members of the C++ tests.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/temp_folder.hpp"

namespace brinewell::testing {

using TempDir = TempFolder;

// 2-bit encoding A=0 C=1 G=2 T=3, first base most significant.
inline std::uint64_t encode_kmer(const std::string& bases) {
  std::uint64_t v = 0;
  for (char c : bases) {
    int code = c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3;
    v = (v << 2) | static_cast<std::uint64_t>(code);
  }
  return v;
}

inline std::string reverse_complement(const std::string& bases) {
  std::string out(bases.rbegin(), bases.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : 'C';
  return out;
}

inline std::uint64_t canonical_kmer(const std::string& bases) {
  return std::min(encode_kmer(bases), encode_kmer(reverse_complement(bases)));
}

template <class T>
void put_le(std::string& out, T value, int width = sizeof(T)) {
  for (int i = 0; i < width; ++i)
    out.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
}

// A database of k-mers of length k (minimizer length k as well, index type 1, so every canonical
// k-mer is its own bin), and a taxonomy: lines "taxon\tparent\tname\trank".
struct TinyDatabase {
  int k = 5;
  std::map<std::string, std::uint32_t> kmers;  // bases -> taxon
  std::vector<std::string> taxonomy_lines = {"1\t1\troot\tno rank"};
  std::vector<std::string> count_lines;

  void write(const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder);
    std::map<std::uint64_t, std::uint32_t> records;
    for (const auto& [bases, taxon] : kmers) records[canonical_kmer(bases)] = taxon;
    const std::uint64_t key_bits = 2 * static_cast<std::uint64_t>(k);
    const int key_len = static_cast<int>((key_bits + 7) / 8);
    std::string kdb = "JFLISTDN";
    put_le<std::uint64_t>(kdb, key_bits);
    put_le<std::uint64_t>(kdb, 4);
    kdb.append(24, '\0');
    put_le<std::uint64_t>(kdb, records.size());
    kdb.append(80 + 16 * key_bits - kdb.size(), '\0');
    for (const auto& [key, taxon] : records) {
      put_le<std::uint64_t>(kdb, key, key_len);
      put_le<std::uint32_t>(kdb, taxon);
    }
    write_file((folder / "database.kdb").string(), kdb);

    std::string idx = "KRAKIDX";
    idx.push_back(static_cast<char>(k));
    const std::uint64_t bins = std::uint64_t{1} << key_bits;
    std::uint64_t before = 0;
    auto it = records.begin();
    for (std::uint64_t b = 0; b <= bins; ++b) {
      while (it != records.end() && it->first < b) {
        ++before;
        ++it;
      }
      put_le<std::uint64_t>(idx, before);
    }
    write_file((folder / "database.idx").string(), idx);

    std::string tax, counts;
    for (const auto& line : taxonomy_lines) tax += line + "\n";
    for (const auto& line : count_lines) counts += line + "\n";
    write_file((folder / "taxDB").string(), tax);
    write_file((folder / "database.kdb.counts").string(), counts);
  }
};

}  // namespace brinewell::testing
