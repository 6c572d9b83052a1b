#pragma once
// Reads the read files a second time, strictly, into raw read rows: one file after the other, each
// read, checked and turned into rows part by part on the pool as it is inflated. The first failure
// ends everything, with the outcome of reading each file whole and then checking its records.
#include <string>
#include <vector>

#include "host/result.hpp"
#include "src/io/fastq.hpp"
#include "src/krakenuniq/sequence_rows.hpp"

namespace brinewell::krakenuniq {

// A path names a gzip file when its text ends in ".gz" (exact bytes).
bool is_gzip_path(std::string_view path);

// Every row carries `ids` as they are.
Result<std::vector<RawSequenceRow>, io::SequenceParseError> parse_fastq_files(std::vector<std::string> file_paths,
                                                                              ProcessingIds ids);

// The records of one file (plain or gzip by its name), not yet checked, read on one thread.
Result<std::vector<io::FastqRecord>, io::SequenceParseError> read_fastq_file(const std::string& path);

}  // namespace brinewell::krakenuniq
