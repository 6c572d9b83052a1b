#pragma once
// Public entry point of the classification engine: load the reference database and taxonomy, read
// the FASTQ files, classify every read and build the per-taxon report.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brinewell/classifier/result.hpp"
#include "brinewell/classifier/types.hpp"

namespace brinewell::classifier {

struct ClassificationResult {
  std::vector<ClassifiedRead> records;               // one per read (only classified with skip_unclassified), input order
  std::vector<SequenceRead> classified_sequences;    // copies of the reads that got a taxon, input order
  std::vector<SequenceRead> unclassified_sequences;  // copies of the others, input order
  std::optional<std::vector<ReportEntry>> report_entries;  // present when make_report was set
  TaxonCountMap taxon_counts;                        // merged over all reads
  std::shared_ptr<const TaxonTextMap> names;         // taxon -> scientific name
  std::shared_ptr<const TaxonTextMap> ranks;         // taxon -> rank
};

// Runs one whole classification on the data-parallel pool (oneTBB; the calling thread waits).
// The error text is that of the underlying failure, without prefix ("File too small to be a valid
// Kraken DB", "invalid digit found in string", the operating system's text for a missing file, ...).
// Note the order of the paths: the counts file before the taxonomy file.
Result<ClassificationResult> run_classification(const std::string& kdb_path, const std::string& idx_path,
                                                const std::string& counts_path, const std::string& taxdb_path,
                                                const std::vector<std::filesystem::path>& input_files,
                                                bool keep_sequence, bool skip_unclassified, bool make_report);

}  // namespace brinewell::classifier
