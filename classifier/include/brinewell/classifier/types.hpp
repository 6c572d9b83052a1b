#pragma once
// Records shared by the engine's modules and handed to its callers.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tsl/robin_map.h>

namespace brinewell::classifier {

using TaxId = std::uint32_t;

// Canonical k-mer -> number of times a read's lookup found it (open addressing: compact, no nodes).
using KmerHitMap = tsl::robin_map<std::uint64_t, std::uint32_t>;

// What the reads contributed to one taxon. Its k-mers are counted in one of two ways: each with
// its hits in kmer_hits, or (classify_reads, where each database record is one distinct k-mer of
// one taxon) only as the number of distinct k-mers and their hits, summed per record; a k-mer is
// counted one way or the other, never both.
struct TaxonHits {
  KmerHitMap kmer_hits;            // k-mers whose lookup gave this taxon, each with its hits
  std::uint64_t record_kmers = 0;  // further distinct k-mers, counted per database record
  std::uint64_t record_hits = 0;   // their hits
  std::uint32_t read_count = 0;    // reads assigned to this taxon

  // The distinct k-mers whose lookup gave this taxon, and their hits (the report's 32-bit sum).
  std::uint64_t distinct_kmers() const { return kmer_hits.size() + record_kmers; }
  std::uint32_t hit_total() const {
    auto total = static_cast<std::uint32_t>(record_hits);
    for (const auto& [kmer, count] : kmer_hits) total += count;
    return total;
  }
};

using TaxonCountMap = tsl::robin_map<TaxId, TaxonHits>;
using ParentMap = tsl::robin_map<TaxId, TaxId>;
using CountMap = tsl::robin_map<TaxId, std::uint32_t>;
using TaxonTextMap = std::unordered_map<TaxId, std::string>;

// One input read as the engine's reader produces it.
struct SequenceRead {
  std::string id;      // header text after "@" up to the first blank
  std::string header;  // whole header text after "@"
  std::string sequence;
  std::string quality;

  bool operator==(const SequenceRead&) const = default;
};

// The engine's per-read result.
struct ClassifiedRead {
  std::string id;
  std::string hit_list;                 // e.g. "562:2 A:3"
  std::optional<std::string> sequence;  // present when keep_sequence was set
  std::uint64_t length = 0;             // sequence bytes; 0 for a read shorter than k
  char32_t status = U'U';               // 'C' classified, 'U' unclassified
  TaxId taxon = 0;                      // 0 when unclassified

  bool operator==(const ClassifiedRead&) const = default;
};

// One line of the per-taxon report, in pre-order from the root.
struct ReportEntry {
  std::string rank;             // empty when the taxonomy has none
  std::string name;             // empty when the taxonomy has none
  std::vector<TaxId> children;  // every child in the tree, in report order (also those without reads)
  std::optional<TaxId> parent;  // absent for the root
  std::uint64_t depth = 0;      // 0 for the root
  float percentage = 0;         // clade reads * 100 / total reads
  std::uint32_t reads = 0;      // clade reads
  std::uint32_t tax_reads = 0;  // reads assigned to the taxon itself
  std::uint32_t kmers = 0;      // distinct k-mers found in the clade (low 32 bits)
  float dup = 0;                // clade k-mer hits / clade distinct k-mers
  float cov = 0;                // clade distinct k-mers / clade database k-mers
  TaxId taxon = 0;

  bool operator==(const ReportEntry&) const = default;
};

}  // namespace brinewell::classifier
