#pragma once
// Strict FASTQ reading in parallel parts: one thread takes the stream from its source (the gzip
// inflation is the slow step and cannot be split), cuts it into parts of whole records, and the
// parts are parsed and checked on the data-parallel pool while the next ones are read. The outcome
// is that of read_records followed by validate_fastq_records on the same stream: the source is read
// in the same requests as the line reader makes, so a failing read drops the same bytes, and the
// first failure in stream order wins, a failed check of a record only when the whole stream read.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "host/result.hpp"
#include "src/io/byte_source.hpp"
#include "src/io/fastq.hpp"
#include "src/io/line_reader.hpp"

namespace brinewell::io {

inline constexpr std::size_t fastq_part_size = 1 << 20;

// Takes the records of part `index` (parts are numbered from 0 in stream order). It is called on
// the pool, for several parts at once and in any order, and also for parts whose records come
// after a failure; the caller keeps them by index and uses them only when the whole read succeeds.
using FastqPartSink = std::function<void(std::size_t index, std::vector<FastqRecord>&& records)>;

// Reads `source` to its end. The number of parts on success. `part_size` is the size a part is
// filled to before it is cut (tests make it small to cut records at every place). A line longer
// than the limit fails as the line reader fails it.
Result<std::size_t, SequenceParseError> read_records_in_parts(ByteSource& source, Trim trim, const FastqPartSink& sink,
                                                              std::size_t part_size = fastq_part_size,
                                                              const LineLimit& limit = {});

// The records of a stream taken a few parts at a time, in stream order, each step's parts read as
// read_records_in_parts reads them and parsed and checked on the pool side by side. The first
// failure in stream order ends the stream, a record that fails its checks included (so a caller
// that checked the whole stream before meets only a stream that changed since).
class FastqPartPuller {
 public:
  FastqPartPuller(ByteSource& source, Trim trim, std::size_t part_size = fastq_part_size, const LineLimit& limit = {});
  ~FastqPartPuller();
  FastqPartPuller(const FastqPartPuller&) = delete;
  FastqPartPuller& operator=(const FastqPartPuller&) = delete;

  // The records of the next `parts` parts (fewer at the end of the stream); none at its end.
  Result<std::vector<FastqRecord>, SequenceParseError> next(std::size_t parts);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brinewell::io
