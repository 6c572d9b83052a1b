#pragma once
// The taxonomy (taxDB) and the per-taxon database k-mer counts (database.kdb.counts).
#include <cstdint>
#include <string>
#include <string_view>

#include "brinewell/classifier/result.hpp"
#include "brinewell/classifier/types.hpp"

namespace brinewell::classifier {

struct Taxonomy {
  ParentMap parents;
  TaxonTextMap names;
  TaxonTextMap ranks;
  CountMap clade_kmer_counts;  // every taxon of taxDB: its own count plus its subtree's
  CountMap kmer_counts;        // every taxon listed in the counts file
};

Result<Taxonomy> load_taxonomy(const std::string& taxdb_path, const std::string& counts_path);
// The same on the two files' contents.
Result<Taxonomy> parse_taxonomy(std::string_view taxdb_text, std::string_view counts_text);

// Lowest common ancestor; 1 when the two lines meet only at the root or not at all.
TaxId lca(const ParentMap& parents, TaxId a, TaxId b);

// An unsigned 32-bit number: an optional leading "+", then decimal digits only. The errors are
// "cannot parse integer from empty string", "invalid digit found in string" (a sign alone, too)
// and "number too large to fit in target type".
Result<std::uint32_t> parse_u32(std::string_view text);

}  // namespace brinewell::classifier
