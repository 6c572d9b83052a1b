#pragma once
// Strict FASTQ reading of gzip files: as plain files, but lines lose trailing white space only.
#include <vector>

#include "src/io/fastq.hpp"
#include "src/io/gzip_source.hpp"

namespace brinewell::io {

// The records of a decompressed stream, in stream order.
Result<std::vector<FastqRecord>, SequenceParseError> read_fastq_gz_records(LineReader& reader);

}  // namespace brinewell::io
