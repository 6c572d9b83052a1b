/*
 * Runs the shared record parser with trimming limited to line ends.
 */
#include "src/io/fastqgz.hpp"

namespace brinewell::io {

Result<std::vector<FastqRecord>, SequenceParseError> read_fastq_gz_records(LineReader& reader) {
  return read_records(reader, Trim::End);
}

}  // namespace brinewell::io
