#include "src/krakenuniq/parse_fastq_files.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "src/io/fastqgz.hpp"
#include "src/krakenuniq/raw_sequence_row.hpp"

namespace brinewell::krakenuniq {

bool is_gzip_path(std::string_view path) { return path.size() >= 3 && path.ends_with(".gz"); }

Result<std::vector<io::FastqRecord>, io::SequenceParseError> read_fastq_file(const std::string& path) {
  auto file = io::FileSource::open(path, path + ": ");
  if (!file) return fail(io::SequenceParseError::io(std::move(file).error()));
  if (!is_gzip_path(path)) {
    io::LineReader reader(*file);
    return io::read_fastq_records(reader);
  }
  io::GzipSource gzip(*file);
  io::LineReader reader(gzip);
  return io::read_fastq_gz_records(reader);
}

Result<std::vector<RawSequenceRow>, io::SequenceParseError> parse_fastq_files(std::vector<std::string> file_paths,
                                                                              ProcessingIds row_ids) {
  auto ids = std::make_shared<const ProcessingIds>(std::move(row_ids));
  std::vector<RawSequenceRow> rows;
  for (const auto& path : file_paths) {
    auto records = read_fastq_file(path);
    if (!records) return fail(std::move(records).error());
    if (auto bad = io::validate_fastq_records(*records)) return fail(io::SequenceParseError::malformed(*bad));
    // The rows are built on the pool, each part drawing its ids from a source of its own.
    const std::size_t first = rows.size();
    rows.resize(first + records->size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records->size(), 1024), [&](const auto& part) {
      UuidSource fresh;
      for (std::size_t i = part.begin(); i != part.end(); ++i)
        rows[first + i] = build_raw_sequence_row(std::move((*records)[i]), ids, fresh);
    });
  }
  return rows;
}

}  // namespace brinewell::krakenuniq
