#pragma once
// Public entry point of the classification engine: load the reference database and taxonomy, read
// the FASTQ files, classify every read and build the per-taxon report.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brinewell/classifier/record_part.hpp"
#include "brinewell/classifier/result.hpp"
#include "brinewell/classifier/types.hpp"

namespace brinewell::classifier {

struct ClassificationResult {
  std::vector<ClassifiedRead> records;             // one per read (only classified with skip_unclassified), input order
  std::vector<RecordPart> record_parts;            // the same records, held compactly (compact_records), input order
  std::vector<SequenceRead> classified_sequences;  // copies of the reads that got a taxon, input order
  std::vector<SequenceRead> unclassified_sequences;        // copies of the others, input order
  std::optional<std::vector<ReportEntry>> report_entries;  // present when make_report was set
  TaxonCountMap taxon_counts;                              // merged over all reads; k-mers as sums (record_kmers)
  std::shared_ptr<const TaxonTextMap> names;               // taxon -> scientific name
  std::shared_ptr<const TaxonTextMap> ranks;               // taxon -> rank
};

// The four files of the reference database.
struct DatabaseFiles {
  std::string kdb;     // the k-mer database
  std::string idx;     // its index
  std::string counts;  // the k-mer counts per taxon
  std::string taxdb;   // the taxonomy
};

struct ClassificationOptions {
  bool keep_sequence = false;      // each record keeps its read's sequence
  bool skip_unclassified = false;  // records only for the reads that got a taxon
  bool make_report = true;         // build the per-taxon report
  // The reads come back in classified_sequences and unclassified_sequences; without it each part
  // of a file's reads goes as soon as it is classified, and only the records are held.
  bool keep_reads = true;
  // The records come in record_parts, compactly and without their sequences, in place of records.
  bool compact_records = false;
  // The memory the machine can still give this process (null: the machine's own estimate). A run
  // whose held results would leave less than it needs to finish fails with its memory error while
  // it reads, before the machine runs out.
  std::optional<std::uint64_t> (*memory_room)() = nullptr;
};

// Runs one whole classification on the data-parallel pool (oneTBB; the calling thread waits).
// The error text is that of the underlying failure, without prefix ("File too small to be a valid
// Kraken DB", "invalid digit found in string", the operating system's text for a missing file, ...).
Result<ClassificationResult> run_classification(const DatabaseFiles& database,
                                                const std::vector<std::filesystem::path>& input_files,
                                                const ClassificationOptions& options = {});

}  // namespace brinewell::classifier
